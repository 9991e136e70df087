// Host paths between the program's form (UTF-8, "\" or "/", "C:\GAMES",
// "\\server\share") and the system's (absolute, "\\?\" first, so that no
// length limit and no DOS device name applies).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quennet {

// path in the system's form; false with kNotFound when it is empty or
// cannot be made absolute, kNotRegularOrDevice when it names a device
// that is no disk (CON, COM1, NUL, a pipe): only "\\.\PhysicalDriveN",
// "\\.\CdRomN" and "\\.\X:" open as devices.
bool SystemPath(std::string_view path, std::wstring& system);
// A path the system gives ("\\?\C:\GAMES", "\\?\UNC\server\share") in the
// program's form.
std::string PlainPath(std::wstring_view system);
// The path of what the open handle h is, with links resolved and the
// case the file system keeps, in the program's form; false when the system
// cannot tell it (LastPlatformError() set).
bool FinalPathOf(HANDLE h, std::string& path);
// True when path names where it lies without the working directory.
bool IsAbsoluteSystemPath(std::string_view path);

}  // namespace quennet
