// tokens.h - the tokeniser of CALS header records: a record is a text of at
// most 128 bytes that a NUL ends early; tokens are maximal runs of bytes
// other than the delimiters " ,:;\t\n" (a carriage return is not one). The
// header reader uses it, and the library reads the document fields with it.
#ifndef CALSG4_CALS_TOKENS_H
#define CALSG4_CALS_TOKENS_H

#include <stdint.h>

// The tokeniser over one record. Its position belongs to the call that owns it.
struct CalsTokeniser {
    const char *text;
    int32_t length;
    int32_t position;
};

struct CalsToken {
    const char *start;
    int32_t length;
};

int calsIsDelimiter(char c);
void calsStartTokeniser(CalsTokeniser *tokeniser, const char *record, int32_t size);
// The next maximal run of non-delimiters; 0 when the text has none left.
int calsNextToken(CalsTokeniser *tokeniser, CalsToken *token);
// 1 when the token is the whole of `word`, byte for byte.
int calsTokenIs(const CalsToken *token, const char *word);

// A number token: digits accumulate in 32 bits and wrap; "[" and "]" are
// skipped wherever they stand. 0 when any other character makes it
// malformed (*value untouched), else 1.
int calsParseNumber(const CalsToken *token, int32_t *value);

// Splits one record into its keyword (the first token) and its value: from
// the start of the second token to the end of the last, the delimiters
// between tokens kept. Returns the number of parts found: 0 (no token), 1
// (keyword only; the value is empty) or 2.
int calsSplitRecord(const char *record, int32_t size, CalsToken *keyword, CalsToken *value);

#endif  // CALSG4_CALS_TOKENS_H
