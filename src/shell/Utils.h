#pragma once
// Word splitting of command lines, date placeholders, the log's clock text
// and the message-pumping wait.

#include <chrono>
#include <string>

#include "platform/locale/DateTime.h"

// Word n of the line, counted from 1 (n of 1 or less gives the first word);
// "" when the line has fewer words. Words are separated by runs of blanks
// (0x20 only); a word that begins with a double quote runs to the next double
// quote and loses its quotes.
std::string GetWord(const std::string& line, int n);
// Number of blanks at the start of text.
int SkipSpaces(const char* text);
// Length of the word at the start of text, enclosing quotes included.
int WordLength(const char* text);
// Replaces the first "dd", then the first "uu", then the first "mm" by the
// day, the hour and the month as two digits.
std::string SubstituteDate(const std::string& pattern, platform::TDateTime time);
// "mm:ss " of the current local time.
std::string ClockText();
// Processes window messages twice and sleeps 200 ms per pass while fewer
// than the given seconds have passed on the one-second wall clock.
void Delay(double seconds);
inline void Delay(std::chrono::duration<double> wait) { Delay(wait.count()); }
