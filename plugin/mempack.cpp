// In-memory packing jobs.
#include "plugin/mempack.h"

#include "plugin/failure_reason.h"
#include "plugin/pack.h"
#include "plugin/result_codes.h"
#include "plugin/temp_dir.h"

namespace jov {

namespace {

std::size_t ExtensionDot(const platform::WString& name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == platform::WString::npos) return dot;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (platform::IsPathDelimiter(name[i])) return platform::WString::npos;
  }
  return dot;
}

// fn without its extension, then with the extension of that replaced by
// ".tar": backup.jov and backup.tar.jov give backup.tar, a.b.c gives a.tar.
platform::WString TarName(platform::WString name) {
  if (const std::size_t dot = ExtensionDot(name); dot != platform::WString::npos) name.resize(dot);
  if (const std::size_t dot = ExtensionDot(name); dot != platform::WString::npos) name.resize(dot);
  return name + u".tar";
}

void RemoveIfNamed(platform::WString& path) {
  if (!path.empty()) platform::RemoveFile(path);
  path.clear();
}

// Packs the collected input, still open in han, into a new temporary archive,
// which becomes han.
int PackCollectedInput(MemPackState& job) {
  platform::File input = std::move(job.han);
  if (TempDir().empty()) return E_ECREATE;
  // The host's name is only a label: no part of it goes into a path.
  platform::File archive = platform::File::CreateUnique(TempDir(), u"jov$", u".jov.tmp", job.fnpack);
  if (!archive.IsOpen()) return Failed(E_ECREATE, archive.Error());
  if (!input.Seek(0)) return Failed(E_EREAD, input.Error());
  HostProgress progress{job.pdp};
  progress.stop = &job.abandoned;
  // The host's own name for the job; the file packed is a temporary one.
  SetProgressName(progress, job.fn);
  const int packed = WriteArchiveInto(input, job.fntmp, archive, TarName(platform::StoredNamePart(job.fn)), progress);
  input.Close();
  RemoveIfNamed(job.fntmp);
  if (packed != E_SUCCESS) return packed;
  if (!archive.Seek(0)) return Failed(E_EREAD, archive.Error());
  job.han = std::move(archive);
  return E_SUCCESS;
}

}  // namespace

int StartJob(MemPackState& job, const platform::WString& fn) {
  EndJob(job);
  job.fn = fn;
  job.pdp = HostCallback{};
  job.state = MemPackPhase::reading;
  job.failure = 0;
  job.abandoned = false;
  if (TempDir().empty()) return E_ECREATE;
  job.han = platform::File::CreateUnique(TempDir(), u"jov$", u".$$$", job.fntmp);
  return job.han.IsOpen() ? E_SUCCESS : Failed(E_ECREATE, job.han.Error());
}

namespace {

// Ends the job early: its files go, and the code stays for every later step.
int Fail(MemPackState& job, int code) {
  EndJob(job);
  job.failure = code;
  return code;
}

int Step(MemPackState& job, const char* in, int inLen, int* taken, char* out, int outLen, int* written);

}  // namespace

int PackToMemStep(MemPackState& job, const char* in, int inLen, int* taken, char* out, int outLen, int* written) {
  job.busy = true;
  int result = Step(job, in, inLen, taken, out, outLen, written);
  job.busy = false;
  if (job.abandoned) result = Fail(job, result == MEMPACK_OK || result == MEMPACK_DONE ? E_EABORTED : result);
  return result;
}

namespace {

int Step(MemPackState& job, const char* in, int inLen, int* taken, char* out, int outLen, int* written) {
  if (job.failure != 0) return job.failure;
  // A host that miscounts would otherwise have its negative length read as
  // the end of input, and get back an archive of part of its data.
  if (inLen < 0 || outLen < 0 || (inLen > 0 && in == nullptr)) return Fail(job, E_BAD_DATA);
  if (inLen > 0) {
    // Input after the end of input has nowhere to go: the archive would lack
    // it, so the job cannot end well any more.
    if (job.state != MemPackPhase::reading) return Fail(job, E_EWRITE);
    if (job.han.Write(in, static_cast<std::uint32_t>(inLen)) != inLen) {
      return Fail(job, Failed(E_EWRITE, job.han.Error()));
    }
    if (taken != nullptr) *taken = inLen;
    if (written != nullptr) *written = 0;
    return MEMPACK_OK;
  }
  if (job.state == MemPackPhase::done) return MEMPACK_DONE;
  if (job.state == MemPackPhase::reading) {
    job.state = MemPackPhase::writting;
    if (const int packed = PackCollectedInput(job); packed != E_SUCCESS) return Fail(job, packed);
  }
  // No room would read as the end of the archive and drop the rest.
  if (outLen <= 0 || out == nullptr) return E_SMALL_BUF;
  const std::int64_t got = job.han.Read(out, static_cast<std::uint32_t>(outLen));
  if (got < 0) return Fail(job, Failed(E_EREAD, job.han.Error()));
  if (written != nullptr) *written = static_cast<int>(got);
  if (got == 0) EndJob(job);  // every byte handed back: the files go
  return MEMPACK_OK;
}

}  // namespace

MemPackState::~MemPackState() { EndJob(*this); }

void AbandonJob(MemPackState& job) {
  if (job.busy) {
    job.abandoned = true;
  } else {
    EndJob(job);
  }
}

// The files hold only copies of what the host handed over.
void EndJob(MemPackState& job) {
  job.han.Close();
  RemoveIfNamed(job.fntmp);
  RemoveIfNamed(job.fnpack);
  job.state = MemPackPhase::done;
}

}  // namespace jov
