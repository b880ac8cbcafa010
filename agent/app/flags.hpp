// The command line: the six options, their syntax and the option list.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace lirvano {

struct options {
    long long port = 8765;
    std::string pin;
    bool tone = false;
    bool noBrowser = false;
    bool noInput = false;
    bool logInput = false;
};

enum class parseOutcome { ok, help, error };

struct parsedOptions {
    parseOutcome outcome = parseOutcome::ok;
    options values;
    std::string error;  // the parser's message when outcome is error
};

// Parses the arguments after the program name. An option has one or two leading dashes;
// a non-boolean takes its value from the next argument or after "="; a boolean is switched
// on by its bare name and takes "true" or "false" only after "=". Parsing stops at the
// first argument that is not an option (and after "--"); the rest is ignored.
parsedOptions parseOptions(std::span<const std::string> args);

// The option list with help texts and defaults, for -h and for parse errors.
std::string usageText();

}  // namespace lirvano
