// A DOS that misbehaves on demand, for the DOS tests: an INT 21h handler placed in front of DOS
// that raises INT 23h in the middle of a chosen call, as DOS does when the operator presses
// Ctrl-Break, or has a chosen call meet a device error, as DOS does with a faulty disk: it
// calls INT 24h with the registers DOS sets and then fails the call with 83h ("fail on INT
// 24h"); or ends the program before a chosen call, as a power cut would. When the program ends
// (4Ch) it checks that INT 23h and 24h are back as they were when it was installed, and ends with
// status 254 when they are not; then it takes itself out.
#pragma once

#include <cstdint>

namespace dos_faults {

// Installs the handler; the vectors of INT 23h and 24h now are those expected back at the end.
void Install();
// INT 23h in the middle of the nth INT 21h call from now (counted from 1).
void BreakAtCall(unsigned nth);
// The nth call from now of the function `function` (the AH of INT 21h) meets a device error:
// `flags` are the AH that INT 24h gets (bit 0 writing, bit 3 fail allowed, bit 5 ignore
// allowed), drive C, `code` in DI.
void FailCall(std::uint8_t function, unsigned nth, std::uint8_t flags, std::uint16_t code);
// What the INT 24h handler answered the last device error (AL), 0xFF before any.
std::uint8_t CriticalAnswer();
// Every call of the function `function` fails with the error `code` (as a DOS without that
// function answers 1), until RefuseCall(0xFF, 0).
void RefuseCall(std::uint8_t function, std::uint16_t code);
// The nth INT 21h call from now (counted from 1) never happens: the program ends there with
// `status` (4Ch, this handler taken out first), as if the power went just before it: nothing
// of the program's own clean-up runs, and DOS closes its files.
void EndAtCall(unsigned nth, std::uint8_t status);
// DOS has at most `paragraphs` paragraphs to give: a larger memory request (48h) fails with 8
// and that many as the largest block. 0xFFFF for DOS's own answer.
void LimitMemory(std::uint16_t paragraphs);
// The largest block DOS can give now, in paragraphs (asked as the program that runs asks).
std::uint16_t LargestBlock();

}  // namespace dos_faults
