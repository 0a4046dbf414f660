// The host's progress callbacks as the interface declares them: the calling
// convention, the UTF-16 unit and the two callback types. Written once here,
// included by the interface header (plugin/wcx/wcxhead.h) and by the progress
// forwarding, which is all the operations need of them.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define WCX_API __stdcall
#else
#define WCX_API
#endif

// The Unicode side: UTF-16 code units on every platform. Linux hosts pass
// 16-bit units too, so this is never the 32-bit wchar_t there.
#if defined(_WIN32)
using WCHAR = wchar_t;
#else
using WCHAR = char16_t;
#endif
static_assert(sizeof(WCHAR) == 2);

// Progress: the host is told that size more bytes were processed; a zero
// result cancels the running operation (E_EABORTED).
using tProcessDataProc = int(WCX_API*)(char* FileName, int Size);
using tProcessDataProcW = int(WCX_API*)(WCHAR* FileName, int Size);
