// Options as people type them. A word after two dashes is a GNU long option
// (--port=COM3, --port COM3, --help), read by getopt_long; every other
// argument keeps the one-letter form these programs have always taken: any
// number of dashes (or none), a letter in either case, an optional '=' and
// the value joined to it (-P=com3, -Pcom3, --p=COM3, P=COM3, ---x).
#pragma once

#include <string>
#include <vector>

namespace typedoptions {

struct LongOption {
  const char* name;  // without its dashes
  bool takesValue;
  int id;
  // The letter of its one-letter form, or 0 for none. A one-letter form
  // whose option takes no value ignores a value given to it (-X=now).
  char letter = 0;
  // Its one-letter form written bare (-P, no '=' and no value) takes the
  // next argument as its value, as GNU programs do (-P COM3), unless that
  // argument begins with '-'.
  bool letterValueInNextWord = false;
};

struct Given {
  int id;
  std::string value;
};

enum class Forms {
  // The one-letter forms as above; a letter of no option is ignored, as are
  // empty and dashes-only arguments.
  Classic,
  // Long options only, and each letter as a plain getopt short option
  // (-h); any other argument is refused.
  LongOnly,
};

// Reads argv[1..argc-1] in order into `given`. False for an unknown or
// ambiguous option, a value missing or one given to an option that takes
// none; `error` then says which, as a line without the program's name.
// With `ignoredWords`, the Classic form also tells the words it ignored
// that have no leading '-' (a stray "COM4" after -P COM3), so that a
// program can say so while it keeps to what the words have always meant.
bool Read(int argc, const char* const* argv, const std::vector<LongOption>& options,
          std::vector<Given>& given, std::string& error, Forms forms = Forms::Classic,
          std::vector<std::string>* ignoredWords = nullptr);

// The line that follows an error: where the whole help is.
std::string HelpPointer(const char* programName);

}  // namespace typedoptions
