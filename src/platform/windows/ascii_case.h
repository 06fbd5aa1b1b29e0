#pragma once

// A name's letters as Windows compares them in the tool's checks and its
// order of matched names: A to Z alike in either case, every other byte as
// it is. Not tolower, which follows the C run-time's locale and takes no
// negative char.
inline char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
