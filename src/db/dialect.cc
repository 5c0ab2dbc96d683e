#include "db/dialect.h"

#include <cctype>

#include "automation/ascii.h"

namespace corvalo::db {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The end of the quoted text, comment or other lexical unit starting at
// `i`, for the scanners below; `i` itself when none starts there.
size_t SkipQuotedOrComment(std::string_view sql, size_t i) {
  const char c = sql[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < sql.size()) {
      if (sql[j] == c) {
        if (j + 1 < sql.size() && sql[j + 1] == c) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return sql.size();
  }
  if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
    size_t end = sql.find('\n', i);
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
    size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return i;
}

// "DELETE * FROM" (any case, any blanks) at the start: the offset just past
// its "*", or 0 when the statement does not begin so.
size_t DeleteStarEnd(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && IsBlank(sql[i])) ++i;
  if (!automation::EqualsIgnoringCase(sql.substr(i, 6), "DELETE")) return 0;
  i += 6;
  size_t blanks = i;
  while (i < sql.size() && IsBlank(sql[i])) ++i;
  if (i == blanks || i >= sql.size() || sql[i] != '*') return 0;
  const size_t star_end = i + 1;
  i = star_end;
  while (i < sql.size() && IsBlank(sql[i])) ++i;
  if (!automation::EqualsIgnoringCase(sql.substr(i, 4), "FROM")) return 0;
  if (i + 4 < sql.size() && IsWordChar(sql[i + 4])) return 0;
  return star_end;
}

struct Token {
  enum Kind { kWord, kQuoted, kOther } kind;
  std::string_view text;
};

// Words, quoted units and single punctuation characters; blanks and
// comments dropped. Enough to see the shape of a simple SELECT.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    size_t end = SkipQuotedOrComment(sql, i);
    if (end != i) {
      if (c == '\'' || c == '"') tokens.push_back({Token::kQuoted, sql.substr(i, end - i)});
      i = end;
      continue;
    }
    if (IsWordChar(c)) {
      end = i;
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      tokens.push_back({Token::kWord, sql.substr(i, end - i)});
      i = end;
      continue;
    }
    tokens.push_back({Token::kOther, sql.substr(i, 1)});
    ++i;
  }
  return tokens;
}

bool IsWord(const Token& token, std::string_view word) {
  return token.kind == Token::kWord && automation::EqualsIgnoringCase(token.text, word);
}

}  // namespace

TranslatedStatement TranslateStatement(std::string_view sql, Engine engine) {
  TranslatedStatement out;
  out.sql.reserve(sql.size() + 8);
  size_t i = 0;
  if (const size_t star_end = DeleteStarEnd(sql); star_end != 0) {
    out.sql.append(sql.substr(0, sql.find('*')));
    i = star_end;
    while (i < sql.size() && IsBlank(sql[i])) ++i;
  }
  while (i < sql.size()) {
    // Runs of text that hold no placeholder, quote or comment go across whole.
    const size_t next = sql.find_first_of("?'\"-/", i);
    if (next == std::string_view::npos) {
      out.sql.append(sql.substr(i));
      break;
    }
    out.sql.append(sql.substr(i, next - i));
    i = next;
    const size_t end = SkipQuotedOrComment(sql, i);
    if (end != i) {
      out.sql.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (sql[i] == '?') {
      out.sql += engine == Engine::kSqlite ? ":p" : "$";
      out.sql += std::to_string(++out.parameters);
    } else {
      out.sql += sql[i];
    }
    ++i;
  }
  return out;
}

bool IsPlainName(std::string_view name) { return automation::IsPlainIdentifier(name); }

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<SingleTableSource> ParseSingleTableSource(std::string_view sql) {
  const std::vector<Token> tokens = Tokenize(sql);
  if (tokens.size() < 4 || !IsWord(tokens[0], "SELECT") || IsWord(tokens[1], "DISTINCT")) {
    return std::nullopt;
  }
  // The FROM of the outer query: the first one outside parentheses.
  size_t from = 0;
  int depth = 0;
  for (size_t i = 1; i < tokens.size() && from == 0; ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")") --depth;
    if (depth == 0 && IsWord(tokens[i], "FROM")) from = i;
  }
  if (from < 2 || from + 1 >= tokens.size()) return std::nullopt;

  SingleTableSource source;
  source.from_offset = static_cast<size_t>(tokens[from].text.data() - sql.data());
  const Token& table = tokens[from + 1];
  if (table.kind != Token::kWord || !IsPlainName(table.text)) return std::nullopt;
  source.table = std::string(table.text);

  // After the table only WHERE or ORDER BY may follow, and no grouping or
  // set operation further on.
  const size_t rest = from + 2;
  if (rest < tokens.size() && !IsWord(tokens[rest], "WHERE") && !IsWord(tokens[rest], "ORDER") &&
      tokens[rest].text != ";") {
    return std::nullopt;
  }
  depth = 0;
  for (size_t i = rest; i < tokens.size(); ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")") --depth;
    if (depth != 0) continue;
    for (std::string_view word : {"GROUP", "HAVING", "UNION", "INTERSECT", "EXCEPT", "JOIN"}) {
      if (IsWord(tokens[i], word)) return std::nullopt;
    }
  }

  if (from == 2 && tokens[1].text == "*") {
    source.all_columns = true;
    return source;
  }
  // A list of plain names alternating with commas.
  bool plain = true;
  for (size_t i = 1; i < from && plain; ++i) {
    if ((i % 2 == 1) != (tokens[i].kind == Token::kWord && IsPlainName(tokens[i].text))) plain = false;
    if (i % 2 == 0 && tokens[i].text != ",") plain = false;
  }
  if (plain && from % 2 == 0) {
    for (size_t i = 1; i < from; i += 2) source.columns.emplace_back(tokens[i].text);
  }
  return source;
}

}  // namespace corvalo::db
