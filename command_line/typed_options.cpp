// Reading a program's command line as people type it (see typed_options.h):
// GNU long options through getopt_long, the classic one-letter forms beside
// them. Only reads arguments; it prints nothing and exits nothing.
#include "command_line/typed_options.h"

#include <getopt.h>

#include <cctype>
#include <cstring>

namespace typedoptions {
namespace {

// Two dashes and a word of two characters or more, up to any '=': what a
// GNU long option looks like. "--p=COM3" and "---x" keep their old reading.
bool LooksLong(const char* argument) {
  if (std::strncmp(argument, "--", 2) != 0) return false;
  const char* name = argument + 2;
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  return name[1] != '\0' && name[1] != '=';
}

// The option a long argument names, as getopt_long matches it (the whole
// name, or a prefix of one name only); nullptr for none.
const LongOption* Named(const char* argument, const std::vector<LongOption>& options) {
  const char* name = argument + 2;
  const std::size_t length = std::strcspn(name, "=");
  const LongOption* match = nullptr;
  for (const LongOption& option : options) {
    if (std::strncmp(option.name, name, length) != 0) continue;
    if (std::strlen(option.name) == length) return &option;
    if (match) return nullptr;
    match = &option;
  }
  return match;
}

const LongOption* ByLetter(char letter, const std::vector<LongOption>& options) {
  for (const LongOption& option : options) {
    if (option.letter != 0 &&
        std::toupper(static_cast<unsigned char>(option.letter)) ==
            std::toupper(static_cast<unsigned char>(letter))) {
      return &option;
    }
  }
  return nullptr;
}

// The arguments as getopt_long reads them: long ones as they came (and the
// value that follows one in its own argument), each one-letter form as its
// long option with the value joined by '='.
std::vector<std::string> AsLongOptions(int argc, const char* const* argv,
                                       const std::vector<LongOption>& options, Forms forms,
                                       std::vector<std::string>* ignoredWords) {
  std::vector<std::string> words = {argc > 0 && argv[0] ? argv[0] : ""};
  bool valueNext = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument == nullptr) continue;
    if (forms == Forms::LongOnly) {
      words.push_back(argument);
      continue;
    }
    if (valueNext || LooksLong(argument)) {
      words.push_back(argument);
      const LongOption* named = valueNext ? nullptr : Named(argument, options);
      valueNext = named && named->takesValue && std::strchr(argument, '=') == nullptr;
      continue;
    }
    const char* cursor = argument;
    while (*cursor == '-') ++cursor;
    if (*cursor == '\0') continue;
    const LongOption* option = ByLetter(*cursor, options);
    if (!option) {
      if (ignoredWords && cursor == argument) ignoredWords->push_back(argument);
      continue;
    }
    ++cursor;
    const bool bare = *cursor == '\0';
    if (*cursor == '=') ++cursor;
    std::string value = option->takesValue ? cursor : "";
    if (bare && option->takesValue && option->letterValueInNextWord && i + 1 < argc &&
        argv[i + 1] != nullptr && argv[i + 1][0] != '-') {
      value = argv[++i];
    }
    words.push_back(std::string("--") + option->name + (option->takesValue ? "=" : "") + value);
  }
  return words;
}

std::string Quoted(const std::string& word) {
  return "'" + word.substr(0, word.find('=')) + "'";
}

}  // namespace

bool Read(int argc, const char* const* argv, const std::vector<LongOption>& options,
          std::vector<Given>& given, std::string& error, Forms forms,
          std::vector<std::string>* ignoredWords) {
  given.clear();
  if (ignoredWords) ignoredWords->clear();
  std::vector<std::string> words = AsLongOptions(argc, argv, options, forms, ignoredWords);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  std::vector<option> table;
  for (const LongOption& o : options) {
    table.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, o.id});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  // The one-letter forms come as long options; without them the letters
  // are getopt's own short options.
  std::string letters = "+:";
  for (const LongOption& o : options) {
    if (forms == Forms::LongOnly && o.letter != 0) {
      letters += o.letter;
      if (o.takesValue) letters += ':';
    }
  }

  // Our own messages, the same on every platform; optind 0 starts afresh.
  opterr = 0;
  optind = 0;
  const int count = static_cast<int>(words.size());
  for (;;) {
    int found = getopt_long(count, pointers.data(), letters.c_str(), table.data(), nullptr);
    if (found == -1) break;
    const std::string word = words[optind > 0 && optind <= count ? optind - 1 : 0];
    if (found == ':') {
      error = "option " + Quoted(word) + " needs a value";
      return false;
    }
    if (found == '?') {
      const LongOption* named = LooksLong(word.c_str()) ? Named(word.c_str(), options) : nullptr;
      error = named && word.find('=') != std::string::npos
                  ? "option " + Quoted(word) + " takes no value"
                  : "unknown option " + Quoted(word);
      return false;
    }
    for (const LongOption& o : options) {
      if (o.letter != 0 && found == o.letter) found = o.id;
    }
    given.push_back({found, optarg ? optarg : ""});
  }
  // Classic: every word is an option, so none is left over.
  if (optind < count) {
    error = "unexpected argument '" + words[optind] + "'";
    return false;
  }
  return true;
}

std::string HelpPointer(const char* programName) {
  return std::string("Try '") + programName + " --help' for more information.";
}

}  // namespace typedoptions
