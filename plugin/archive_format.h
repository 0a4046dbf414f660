// The JOV archive container, and the facts of its format, each written once.
//
// An archive is three parts, one after the other:
// - The head, 10 bytes: the magic "JOVPACK", a zero byte, and the length of
//   the header text as a signed 16-bit little-endian number.
// - The header text: comma-separated KEY=VALUE items in the system code page
//   (header_text.h): comment, web address, original path, stored name, and
//   CRC-32, MS-DOS date, size and payload size as "$" and twelve hexadecimal
//   digits, so that the packer can write the text before it knows the numbers
//   and again over the same room after. Readers ignore keys they do not know.
// - The payload: the block stream of the file's data (blockstream/), blocks of
//   64 KiB compressed at level 10, each framed by its 4-byte compressed length.
//
// What is checked: the magic when an archive is opened; the head's length
// against the file when the entry is read; CRC and SIZE must both be present
// and numbers before a test or extraction starts; every frame decodes within
// its bounds; and the CRC-32 and length of the decoded data must equal the
// stored ones before a test succeeds or an extracted file takes its name.
// Bytes after the last frame are harmless only when that final check passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockstream/frame_length.h"
#include "codec/codec.h"

namespace jov {

inline constexpr char kMagic[7] = {'J', 'O', 'V', 'P', 'A', 'C', 'K'};
inline constexpr std::uint32_t kHeadBytes = 10;
// The head stores the text length as a signed 16-bit value.
inline constexpr std::size_t kMaxHeaderText = 32767;

// The payload: blocks of this many bytes (the last may be shorter), each
// compressed at this level and framed by a length word of kFrameLengthBytes
// (blockstream/frame_length.h, with its one load and store).
inline constexpr std::uint32_t kBlockSize = 65536;
inline constexpr std::int32_t kLevel = 10;
// The longest length a frame's word may give: the compressed form of a full
// block never takes more. A word of 0 or above it is no frame the decoder
// takes (an empty block does not decode).
inline constexpr std::uint32_t kMaxFrameLength = OutputBound(kBlockSize);

}  // namespace jov
