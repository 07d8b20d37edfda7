@echo off
rem The board's nightly clean-up on Windows. Copy it (to C:\BBS\nightly.cmd, say), set the
rem variables below and start it from Task Scheduler; the .exe programs are on the PATH.
rem Each area is pruned on its own, so one bad area costs only itself; then the copy batch is
rem carried out. The same for the areas of Pimola.Dat, when it is there. The last line counts
rem the areas; the exit status is the first failure's error number. sfapply's report, its
rem failure lines included, is written to standard output when it ends.
setlocal EnableExtensions DisableDelayedExpansion

rem What the sysop sets:
rem BBS: the folder holding Corvane.Dat (and Pimola.Dat); the batches are written there.
set "BBS=C:\BBS"
rem HEADER: the number of header lines of every list of Corvane.Dat's areas.
set "HEADER=9"
rem PIMOLA_HEADERS: for each area of Pimola.Dat, its header count and the area as Pimola.Dat
rem writes it (case aside), the pair between double quotes. An area left out of it is not
rem pruned, and counts as failed.
set PIMOLA_HEADERS="0 C:\FILES\CDROM" "5 C:\FILES\ARCHIVE"

if not exist "%BBS%\" (
  echo night: %BBS%: path not found ^(error 3^) 1>&2
  exit /b 3
)
cd /d "%BBS%"
set "out=%TEMP%\sffiles-night-%RANDOM%.txt"
set status=0
set areas=0
set replaced=0
set unchanged=0

rem The programs are named with .exe, so that no Dremis.Bat of this folder runs in their place.
rem The areas are the directories of the batch that dremis (tolbek) writes, one a line of
rem Corvane.Dat (Pimola.Dat), read as the programs read it: an empty line is the root's.
dremis.exe
if errorlevel 1 (call :Failed & goto Pimola)
for /f "usebackq delims=" %%L in ("Dremis.Bat") do (
  set "line=%%L"
  call :Prune Corvane.Dat
)
call :Apply Dremis.Bat

:Pimola
if not exist Pimola.Dat goto Summary
tolbek.exe
if errorlevel 1 (call :Failed & goto Summary)
for /f "usebackq delims=" %%L in ("Tolbek.Bat") do (
  set "line=%%L"
  call :Prune Pimola.Dat
)
call :Apply Tolbek.Bat

:Summary
set /a failed=areas-replaced-unchanged
echo night: %areas% areas: %replaced% replaced, %unchanged% unchanged, %failed% failed; status %status%
exit /b %status%

rem Failed: the night ends with the first failure's status.
:Failed
if %status%==0 set status=%errorlevel%
goto :eof

rem Prune LIST: prunes the area of the batch line in %line%; a failure is said and counted.
rem (The batch doubles a %% of a path: such a directory is pruned by its name as the batch has it.)
:Prune
set /a areas+=1
rem The first path of the Copy line, its quotes and Sffiles.bb2 taken off.
set "rest=%line:~5%"
set "area="
for %%a in (%rest%) do if not defined area set "area=%%~a"
set "area=%area:~0,-11%"
set "count=%HEADER%"
if /i "%1"=="Pimola.Dat" call :HeaderOf
if not defined count (
  echo night: %1 area "%area%": no header count in PIMOLA_HEADERS ^(error 87^) 1>&2
  if %status%==0 set status=87
  goto :eof
)
rem A path that ends in a backslash ends in two before the closing quote.
corvane.exe "%area%\" %count%
if errorlevel 1 (
  call :Said %1
  call :Failed
)
goto :eof

:Said
echo night: %1 area "%area%": not pruned ^(error %errorlevel%^) 1>&2
goto :eof

rem HeaderOf: count is the area's header count in PIMOLA_HEADERS, or undefined.
:HeaderOf
set "count="
set "key=%area:~0,-1%"
:Trim
if "%key:~-1%"==" " (
  set "key=%key:~0,-1%"
  goto Trim
)
for %%p in (%PIMOLA_HEADERS%) do (
  set "pair=%%~p"
  call :Pair
)
goto :eof

rem Pair: a row of PIMOLA_HEADERS, its count and its area.
:Pair
set "first="
for %%n in (%pair%) do if not defined first set "first=%%n"
if /i "%pair:* =%"=="%key%" set "count=%first%"
goto :eof

rem Apply BATCH: sfapply carries it out, its report after it; the areas replaced and found
rem unchanged are counted from its lines.
:Apply
sfapply.exe %1 >"%out%" 2>&1
if errorlevel 1 call :Failed
type "%out%"
for /f "usebackq delims=" %%o in ("%out%") do (
  set "said=%%o"
  call :Count
)
del "%out%"
goto :eof

:Count
if not "%said: lines kept, =%"=="%said%" set /a replaced+=1
if not "%said: unchanged: already its pruned list=%"=="%said%" set /a unchanged+=1
goto :eof
