#include "word_split.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct WordWriter {
    char* text;
    size_t textSize;
    size_t used;
    bool overflow;
};

void put(WordWriter* out, char c)
{
    if (out->used == out->textSize) {
        out->overflow = true;
        return;
    }
    out->text[out->used++] = c;
}

const char* readProgramWord(const char* p, WordWriter* out)
{
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
            put(out, *p++);
        }
        if (*p == '"') {
            ++p;
        }
    } else {
        while (*p != '\0' && !isBlank(*p)) {
            put(out, *p++);
        }
    }
    put(out, '\0');
    return p;
}

const char* readArgumentWord(const char* p, WordWriter* out)
{
    bool quoted = false;
    while (*p != '\0' && (quoted || !isBlank(*p))) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        if (*p != '"') {
            for (; backslashes > 0; --backslashes) {
                put(out, '\\');
            }
            if (*p != '\0' && (quoted || !isBlank(*p))) {
                put(out, *p++);
            }
            continue;
        }
        for (size_t n = backslashes / 2; n > 0; --n) {
            put(out, '\\');
        }
        if (backslashes % 2 == 1) {
            put(out, '"');
        } else if (quoted && p[1] == '"') {
            put(out, '"');
            ++p;
        } else {
            quoted = !quoted;
        }
        ++p;
    }
    put(out, '\0');
    return p;
}

const char* skipBlanks(const char* p)
{
    while (isBlank(*p)) {
        ++p;
    }
    return p;
}

} // namespace

int splitCommandLine(const char* line, char* text, size_t textSize, char** words, size_t maxWords)
{
    WordWriter out = {text, textSize, 0, false};
    size_t count = 0;
    const char* p = skipBlanks(line);
    while (*p != '\0') {
        if (count + 1 >= maxWords) {
            return -1;
        }
        words[count] = text + out.used;
        p = count == 0 ? readProgramWord(p, &out) : readArgumentWord(p, &out);
        ++count;
        p = skipBlanks(p);
    }
    if (out.overflow) {
        return -1;
    }
    words[count] = nullptr;
    return static_cast<int>(count);
}
