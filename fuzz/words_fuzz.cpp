// Word splitting of command lines: GetWord against a model of its rules,
// SkipSpaces and WordLength on buffers of exactly the text's size.

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "shell/Utils.h"

namespace {

struct ModelWord {
  std::string word;  // without its quotes
  bool quoted = false;
};

// Blanks (0x20) separate words; a word that begins with a double quote runs
// to the next double quote (or the end) and loses its quotes.
std::vector<ModelWord> ModelWords(const std::string& text) {
  std::vector<ModelWord> words;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return words;
    ModelWord w;
    if (text[i] == '"') {
      w.quoted = true;
      const size_t close = text.find('"', i + 1);
      const size_t end = close == std::string::npos ? text.size() : close;
      w.word = text.substr(i + 1, end - i - 1);
      i = close == std::string::npos ? text.size() : close + 1;
    } else {
      const size_t end = std::min(text.find(' ', i), text.size());
      w.word = text.substr(i, end - i);
      i = end;
    }
    words.push_back(std::move(w));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  // The line is read as a C text: what follows a NUL is not part of it.
  const std::string text = line.substr(0, std::min(line.find('\0'), line.size()));

  // The helpers on a buffer that ends right after the terminating NUL, so a
  // read past the text is an overflow.
  const auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  size_t at = 0;
  size_t raw = 0;
  for (;;) {
    const int blanks = SkipSpaces(buffer.get() + at);
    FUZZ_CHECK(blanks >= 0 && at + static_cast<size_t>(blanks) <= text.size(), line);
    for (int k = 0; k < blanks; ++k) FUZZ_CHECK(buffer[at + static_cast<size_t>(k)] == ' ', line);
    at += static_cast<size_t>(blanks);
    FUZZ_CHECK(buffer[at] != ' ', line);
    if (buffer[at] == '\0') break;
    const int length = WordLength(buffer.get() + at);
    FUZZ_CHECK(length > 0 && at + static_cast<size_t>(length) <= text.size(), line);
    at += static_cast<size_t>(length);
    ++raw;
  }
  FUZZ_CHECK(at == text.size(), line);

  const std::vector<ModelWord> words = ModelWords(text);
  FUZZ_CHECK(words.size() == raw, line);
  for (int n : {INT_MIN, -1, 0}) FUZZ_CHECK(GetWord(line, n) == GetWord(line, 1), line);
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string word = GetWord(line, static_cast<int>(k + 1));
    FUZZ_CHECK(word == words[k].word, line + " | word " + std::to_string(k + 1) + ": " + word);
    FUZZ_CHECK(words[k].quoted || (!word.empty() && word.find(' ') == std::string::npos), line);
    FUZZ_CHECK(!words[k].quoted || word.find('"') == std::string::npos, line);
  }
  for (size_t extra = 1; extra <= 3; ++extra)
    FUZZ_CHECK(GetWord(line, static_cast<int>(words.size() + extra)).empty(), line);
  return 0;
}
