#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

// The whole q6v-render run, kept apart from main() so tests drive it in-process.
namespace q6vrender
{
// Returns the process exit code: 0 done, 1 a file problem, 2 a wrong command
// line or setting, 128 + N when signal N stopped it. terminalColumns: the
// width of standard error when it is a terminal (progress is drawn there),
// else 0.
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    int terminalColumns);
} // namespace q6vrender
