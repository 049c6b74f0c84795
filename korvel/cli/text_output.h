// A text that a command has made whole, written to its output file.
#pragma once

#include <string>

#include "output/output_file.h"

// Throws ProgramError (EXIT_RUNTIME_FAILURE) naming the output when it cannot be written.
void WriteTextFile(const OutputFile& output, const std::string& text);
