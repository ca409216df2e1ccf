@echo off
rem notalis's nightly run, for the Task Scheduler (README-Windows.txt).
rem Starts in the board's folder, whatever folder the task starts in, so
rem that the configurations' relative paths hold; keeps the last seven
rem runs' logs (notalis.log the newest, notalis.log.1 to .7 the older).
rem
rem   notalis-nightly.cmd [BOARD-FOLDER [CONFIGURATION...]]
rem
rem Without arguments, the folder and configurations set below.
setlocal
set "BOARD=C:\BBS"
set CONFIGS="AREA1.CFG"
rem notalis.exe is beside this file.
set "NOTALIS=%~dp0notalis.exe"

if "%~1"=="" goto settled
set "BOARD=%~1"
set CONFIGS=
:more
shift
if "%~1"=="" goto settled
set CONFIGS=%CONFIGS% "%~1"
goto more
:settled
if not defined CONFIGS set CONFIGS="board.cfg"

if not exist "%BOARD%\" exit /b 2
cd /d "%BOARD%"
set "LOG=%BOARD%\notalis.log"
if exist "%LOG%.7" del "%LOG%.7"
call :roll 6 7
call :roll 5 6
call :roll 4 5
call :roll 3 4
call :roll 2 3
call :roll 1 2
if exist "%LOG%" ren "%LOG%" "notalis.log.1"

echo notalis run of %DATE% %TIME% in %CD% > "%LOG%"
"%NOTALIS%" --quiet --changes --summary %CONFIGS% >> "%LOG%" 2>&1
exit /b %ERRORLEVEL%

:roll
if exist "%LOG%.%1" ren "%LOG%.%1" "notalis.log.%2"
goto :eof
