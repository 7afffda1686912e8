// tokens.cpp - the tokeniser of CALS header records.
#include "cals/tokens.h"

#include <string.h>

// A carriage return therefore stays part of a token: from "rtype: 1\r" the second token is "1\r",
// which calsParseNumber refuses.
int calsIsDelimiter(char c) {
    return c == ' ' || c == ',' || c == ':' || c == ';' || c == '\t' || c == '\n';
}

void calsStartTokeniser(CalsTokeniser *tokeniser, const char *record, int32_t size) {
    // The text ends at the first NUL or at size, whichever comes first. Nothing is copied, so the
    // record must outlive the tokeniser and the tokens taken from it.
    int32_t length = 0;
    while (length < size && record[length] != '\0') {
        ++length;
    }
    tokeniser->text = record;
    tokeniser->length = length;
    tokeniser->position = 0;
}

int calsNextToken(CalsTokeniser *tokeniser, CalsToken *token) {
    int32_t p = tokeniser->position;
    while (p < tokeniser->length && calsIsDelimiter(tokeniser->text[p])) {
        ++p;
    }
    if (p >= tokeniser->length) {
        // Leaving the position at the end makes further calls return 0 as well; *token is not
        // written.
        tokeniser->position = p;
        return 0;
    }
    int32_t start = p;
    while (p < tokeniser->length && !calsIsDelimiter(tokeniser->text[p])) {
        ++p;
    }
    token->start = tokeniser->text + start;
    token->length = p - start;
    tokeniser->position = p;
    return 1;
}

int calsTokenIs(const CalsToken *token, const char *word) {
    size_t length = strlen(word);
    return static_cast<size_t>(token->length) == length && memcmp(token->start, word, length) == 0;
}

int calsParseNumber(const CalsToken *token, int32_t *value) {
    uint32_t accumulated = 0;
    for (int32_t i = 0; i < token->length; ++i) {
        char c = token->start[i];
        if (c >= '0' && c <= '9') {
            // Unsigned arithmetic keeps the wrap defined. "[200]" gives 200, as the brackets add
            // nothing.
            accumulated = accumulated * 10u + static_cast<uint32_t>(c - '0');
        } else if (c != '[' && c != ']') {
            return 0;
        }
    }
    *value = static_cast<int32_t>(accumulated);
    return 1;
}

int calsSplitRecord(const char *record, int32_t size, CalsToken *keyword, CalsToken *value) {
    CalsTokeniser tokeniser;
    calsStartTokeniser(&tokeniser, record, size);
    // Set before the first search, so the value is a valid empty token when 0 or 1 is returned.
    value->start = record;
    value->length = 0;
    if (!calsNextToken(&tokeniser, keyword)) {
        return 0;
    }
    CalsToken token;
    if (!calsNextToken(&tokeniser, &token)) {
        return 1;
    }
    value->start = token.start;
    const char *end = token.start + token.length;
    // Each further token moves the end, so "figid: A, B" followed by spaces gives "A, B" without
    // the trailing spaces.
    while (calsNextToken(&tokeniser, &token)) {
        end = token.start + token.length;
    }
    value->length = static_cast<int32_t>(end - value->start);
    return 2;
}
