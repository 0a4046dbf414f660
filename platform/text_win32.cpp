// ANSI text on Windows: the process's code page, CP_ACP.
#include <algorithm>
#include <vector>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::ApiLength;
using win32::FromApi;
using win32::ToApi;

WString AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const int inLength = ApiLength(text.size());
  const int outLength = ::MultiByteToWideChar(CP_ACP, 0, text.data(), inLength, nullptr, 0);
  if (outLength <= 0) return {};
  std::vector<wchar_t> out(static_cast<std::size_t>(outLength));
  const int written = ::MultiByteToWideChar(CP_ACP, 0, text.data(), inLength, out.data(), outLength);
  return FromApi(out.data(), static_cast<std::size_t>(std::max(written, 0)));
}

// Best-fit mapping would turn characters the code page lacks into look-alikes,
// among them a fullwidth '\' or '/' into a real path delimiter, so a stored
// name could climb out of its target directory. Without it they become the
// code page's default character '?'. The UTF-8 code page takes no flags.
std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const std::wstring in = ToApi(text);
  const int inLength = ApiLength(in.size());
  const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int outLength = ::WideCharToMultiByte(CP_ACP, flags, in.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (outLength <= 0) return {};
  std::string out(static_cast<std::size_t>(outLength), '\0');
  const int written = ::WideCharToMultiByte(CP_ACP, flags, in.data(), inLength, out.data(), outLength, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

}  // namespace jov::platform
