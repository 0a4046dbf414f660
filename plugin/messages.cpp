// The texts of the plug-in's messages.
#include "plugin/messages.h"

#include <string>

#include "plugin/settings.h"

namespace jov {

void ShowPackerOptions(void* owner) {
  // The pieces are joined as narrow text and converted to wide once, so kMakerLine passes through
  // AnsiToWide with the rest.
  const std::string text = std::string("JOVPACK-TC Non-standart Packer\r") +
                           "Simply plugin for working with JOV archives\r" + std::string(kMakerLine);
  platform::ShowMessage(owner, platform::AnsiToWide(text), platform::Widen("Information"));
}

// The caller passes error in, so nothing called here can change the code before ErrorText reads
// it. For a.txt the box reads: Error 'a.txt' on file processing 'Cannot open file "<full path>".
// <system's reason>'.
void ShowOpenError(const platform::WString& path, int error) {
  const std::string reason = "Cannot open file \"" + platform::WideToAnsi(platform::FullPath(path)) + "\". " +
                             platform::ErrorText(error);
  platform::ShowMessage(nullptr,
                        platform::Widen("Error '") + path + platform::Widen("' on file processing '") +
                            platform::AnsiToWide(reason) + platform::Widen("'"),
                        platform::Widen("Error"));
}

namespace {

platform::WString Quoted(const platform::WString& text) { return u"'" + text + u"'"; }

// Has no owner window to pass on, as none of the functions that call it is given one.
void ShowRefusal(const platform::WString& text) { platform::ShowMessage(nullptr, text, platform::Widen("Error")); }

}  // namespace

// Only archivePath is cut to its file name; storedName is shown as the caller gives it.
void ShowAnotherFilesArchive(const platform::WString& archivePath, const platform::WString& storedName) {
  ShowRefusal(Quoted(platform::FileNamePart(archivePath)) + u" holds another file, " + Quoted(storedName) +
              u"; a JOV archive holds one file. Nothing was packed.");
}

void ShowNotAnArchive(const platform::WString& archivePath) {
  ShowRefusal(Quoted(platform::FileNamePart(archivePath)) +
              u" exists and is not a JOV archive; it was left as it is. Nothing was packed.");
}

void ShowOneFileOnly(const platform::WString& archivePath) {
  ShowRefusal(u"A JOV archive holds one file: select a single file to pack into " +
              Quoted(platform::FileNamePart(archivePath)) + u". Nothing was packed.");
}

// why follows a colon, so it must read on from there: "archive made; a.txt kept: it changed after
// it was packed".
void ShowSourceKept(const platform::WString& sourcePath, const std::string& why) {
  ShowRefusal(u"archive made; " + platform::FileNamePart(sourcePath) + u" kept: " + platform::AnsiToWide(why));
}

}  // namespace jov
