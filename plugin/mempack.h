// In-memory packing: the host's stream is collected in a temporary file,
// packed into a second temporary file once the input ends, and handed back
// piece by piece. Memory use does not grow with the data. Each job has its
// own files, under names no other file has.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "plugin/host_progress.h"

namespace jov {

enum class MemPackPhase : std::uint8_t { reading = 0, writting = 1, done = 2 };

struct MemPackState {
  MemPackState() = default;
  MemPackState(const MemPackState&) = delete;
  MemPackState& operator=(const MemPackState&) = delete;
  ~MemPackState();  // a job the host never ended still takes its files along

  platform::WString fn;      // the host's file name
  platform::WString fntmp;   // collects the host's input
  platform::WString fnpack;  // the archive made from fntmp
  platform::File han;        // fntmp while reading, fnpack while writing
  MemPackPhase state = MemPackPhase::reading;
  HostCallback pdp;  // progress while the input is packed: set through the job's handle, none at first
  int failure = 0;   // the code that ended the job early; every later step repeats it
  bool busy = false;       // a PackToMem step is running (the host may call in from its callback)
  bool abandoned = false;  // DoneMemPack came during that step: it stops, then removes the files
};

// Begins a job for the host's file name fn, without a progress callback:
// creates the input file in the temporary directory. E_SUCCESS or E_ECREATE.
int StartJob(MemPackState& job, const platform::WString& fn);

// One PackToMem step: takes input while it comes, packs it when a call brings
// none, then hands the archive back. MEMPACK_OK, MEMPACK_DONE once everything
// was handed back, or an interface code, after which the job is over, its
// files are gone and every later step gives the same code: E_BAD_DATA for a
// negative inLen or outLen or input without a buffer, E_EWRITE for input
// after the end of input. The one exception is E_SMALL_BUF, for output asked
// into no room: nothing is lost, and the step may be repeated with room.
int PackToMemStep(MemPackState& job, const char* in, int inLen, int* taken, char* out, int outLen, int* written);

// Ends the job in whatever phase it is and removes its files.
void EndJob(MemPackState& job);

// DoneMemPack: ends the job, or, when called from the host's progress callback
// inside a running step, makes that step stop with E_EABORTED and remove the
// files once it has closed them (open files cannot be removed).
void AbandonJob(MemPackState& job);

}  // namespace jov
