// The control panel's version text, shown in the tray menu and written into the support archive.
#pragma once

inline constexpr char ProgramVersion[] = "2.0.0.34";
