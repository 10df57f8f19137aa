@echo off
rem Runs the program given as Windows 10 22H2 does, where Graphics Capture is: wine 8 knows no
rem version past build 18362 by name, and takes the build number from this key when none is named.
set key="HKLM\Software\Microsoft\Windows NT\CurrentVersion"
reg add %key% /v CurrentBuildNumber /d 19045 /f >nul
reg add %key% /v CurrentMajorVersionNumber /t REG_DWORD /d 10 /f >nul
reg add %key% /v CurrentMinorVersionNumber /t REG_DWORD /d 0 /f >nul
%*
exit /b %errorlevel%
