// The one place where a block stream's reason for stopping becomes an
// interface code, so packing, testing and extracting answer alike for alike.
#pragma once

#include "blockstream/block_stream.h"
#include "platform/platform.h"
#include "plugin/failure_reason.h"
#include "plugin/result_codes.h"

namespace jov {

// kDone: E_SUCCESS; a cancel: E_EABORTED; a failed read or write of a file:
// E_EREAD or E_EWRITE; a frame that does not decode: E_BAD_ARCHIVE (the
// archive is damaged); the codec out of memory: E_NO_MEMORY, as a thrown
// std::bad_alloc gives; any other refusal of the codec: E_BAD_DATA.
inline int InterfaceCode(const StreamResult& result) {
  switch (result.status) {
    case StreamStatus::kDone: return E_SUCCESS;
    case StreamStatus::kCancelled: return E_EABORTED;
    case StreamStatus::kReadFailed: return E_EREAD;
    case StreamStatus::kWriteFailed: return E_EWRITE;
    case StreamStatus::kBadFrame: return E_BAD_ARCHIVE;
    case StreamStatus::kCodecFailed: break;
  }
  return result.codec == CODEC_OUT_OF_MEMORY ? E_NO_MEMORY : E_BAD_DATA;
}

// The same code, with the system's reason kept for GetLastFailureReason: the
// error of read for E_EREAD, of written for E_EWRITE.
inline int InterfaceCode(const StreamResult& result, const platform::File& read, const platform::File& written) {
  const int code = InterfaceCode(result);
  if (code == E_EREAD) return Failed(code, read.Error());
  if (code == E_EWRITE) return Failed(code, written.Error());
  return code;
}

}  // namespace jov
