/*
 * Holds fixed constexpr tables of keywords, built-in functions, nine modules (each a name over its
 * own member table) and the methods of values, and answers lookups and prefix queries over them.
 * Lookups scan the tables linearly and return pointers into these static arrays, so the pointers
 * and the string views in candidates stay valid for the whole program. The candidate functions
 * keep names that start with a given prefix, compared byte by byte and case-sensitively, then sort
 * them by name with a stable sort.
 */
#include "lsp/catalog.h"

#include <algorithm>
#include <string>

namespace roriv::lsp {

namespace {

// Keywords() hands out this order unchanged, and the callers sort it. The list also holds value
// words such as true, null and self.
constexpr std::string_view kKeywords[] = {
    "let",      "def",    "struct", "if",    "elif",    "else",  "while", "for",    "in", "break",
    "continue", "return", "try",    "catch", "finally", "throw", "end",   "import", "as", "async",
    "await",    "and",    "or",     "not",   "true",    "false", "null",  "self",
};

// Each text starts with the call form, so IsCallable is true for every built-in. The dash is a
// multibyte UTF-8 character.
constexpr CatalogEntry kBuiltins[] = {
    {"print", "print(values...) — write values to stdout, space-separated"},
    {"len", "len(x) — length of a string, list or dict"},
    {"type", "type(x) — the type name as a string"},
    {"str", "str(x) — convert to string"},
    {"int", "int(x) — convert to integer (truncates; parses strings)"},
    {"float", "float(x) — convert to float (parses strings)"},
    {"range", "range(stop) / range(start, stop, step?) — list of integers"},
    {"push", "push(list, x) — append x to list"},
    {"pop", "pop(list) — remove and return the last element"},
    {"keys", "keys(dict) — list of keys in insertion order"},
    {"values", "values(dict) — list of values in insertion order"},
    {"has", "has(dict, key) — whether key exists"},
    {"del", "del(dict, key) — remove key (error if missing)"},
};

// The entry name is the bare member and the text spells the qualified call. This order is what
// ModuleEntry::members exposes.
constexpr CatalogEntry kFsMembers[] = {
    {"read", "fs.read(path) — whole file as a string"},
    {"write", "fs.write(path, content)"},
    {"append", "fs.append(path, content)"},
    {"read_lines", "fs.read_lines(path) — list of lines"},
    {"write_lines", "fs.write_lines(path, lines)"},
    {"exists", "fs.exists(path)"},
    {"size", "fs.size(path)"},
    {"remove", "fs.remove(path)"},
    {"rename", "fs.rename(old, new)"},
    {"mkdir", "fs.mkdir(path)"},
    {"list_dir", "fs.list_dir(path)"},
    {"is_dir", "fs.is_dir(path)"},
    {"cwd", "fs.cwd()"},
};

// pi and e have no parenthesis in their text, so IsCallable treats them as constants.
constexpr CatalogEntry kMathMembers[] = {
    {"pi", "math.pi"},
    {"e", "math.e"},
    {"sqrt", "math.sqrt(x)"},
    {"abs", "math.abs(x)"},
    {"floor", "math.floor(x)"},
    {"ceil", "math.ceil(x)"},
    {"round", "math.round(x) — half to even, like Python"},
    {"pow", "math.pow(x, y)"},
    {"sin", "math.sin(x)"},
    {"cos", "math.cos(x)"},
    {"tan", "math.tan(x)"},
    {"log", "math.log(x)"},
    {"exp", "math.exp(x)"},
    {"min", "math.min(a, b, ...) or math.min(list)"},
    {"max", "math.max(a, b, ...) or math.max(list)"},
    {"random", "math.random() — float in [0, 1)"},
};

constexpr CatalogEntry kOsMembers[] = {
    {"args", "os.args() — script path and arguments"},
    {"env", "os.env(name, default?)"},
    {"setenv", "os.setenv(name, value)"},
    {"platform", "os.platform()"},
    {"time", "os.time() — Unix seconds"},
};

// Both json and time have a "parse". Lookups search one module's table at a time, so the two never
// clash.
constexpr CatalogEntry kJsonMembers[] = {
    {"parse", "json.parse(s) — JSON to Roriv values"},
    {"stringify", "json.stringify(value, indent?)"},
};

constexpr CatalogEntry kTimeMembers[] = {
    {"now", "time.now()"},
    {"clock", "time.clock() — monotonic seconds"},
    {"sleep", "time.sleep(seconds)"},
    {"format", "time.format(ts, fmt?) — strftime, UTC"},
    {"parse", "time.parse(s, fmt?) — to Unix seconds, UTC"},
    {"parts", "time.parts(ts) — dict of date/time fields, UTC"},
};

constexpr CatalogEntry kReMembers[] = {
    {"matches", "re.matches(pattern, s)"},
    {"find", "re.find(pattern, s)"},
    {"find_all", "re.find_all(pattern, s)"},
    {"groups", "re.groups(pattern, s) — [full, g1, ...] or null"},
    {"replace", "re.replace(pattern, s, repl) — $1 backrefs"},
    {"split", "re.split(pattern, s)"},
};

constexpr CatalogEntry kHttpMembers[] = {
    {"get", "http.get(url, headers?)"},
    {"post", "http.post(url, body, headers?)"},
    {"request", "http.request(method, url, body?, headers?)"},
    {"serve", "http.serve(addr, handler, limit?)"},
};

constexpr CatalogEntry kProcMembers[] = {
    {"run", "proc.run(cmd, args?, options?) — {code, stdout, stderr}"},
    {"shell", "proc.shell(cmdline, options?)"},
};

constexpr CatalogEntry kNetMembers[] = {
    {"connect", "net.connect(addr)"},   {"listen", "net.listen(addr)"},
    {"accept", "net.accept(listener)"}, {"send", "net.send(conn, data)"},
    {"recv", "net.recv(conn, max)"},    {"recv_line", "net.recv_line(conn)"},
    {"close", "net.close(handle)"},
};

// One flat list serves strings, lists and dictionaries. Several names repeat built-ins (push, pop,
// keys, has, del), but they live in separate tables and are never merged.
constexpr CatalogEntry kMethods[] = {
    {"upper", "s.upper()"},
    {"lower", "s.lower()"},
    {"strip", "s.strip()"},
    {"lstrip", "s.lstrip()"},
    {"rstrip", "s.rstrip()"},
    {"split", "s.split(sep?)"},
    {"join", "sep.join(list)"},
    {"replace", "s.replace(old, new)"},
    {"contains", "x.contains(item) — strings and lists"},
    {"startswith", "s.startswith(prefix)"},
    {"endswith", "s.endswith(suffix)"},
    {"find", "x.find(item) — index or -1"},
    {"count", "x.count(item)"},
    {"push", "list.push(x)"},
    {"pop", "list.pop()"},
    {"reverse", "list.reverse() — in place"},
    {"sort", "list.sort() — in place"},
    {"keys", "dict.keys()"},
    {"values", "dict.values()"},
    {"items", "dict.items()"},
    {"has", "dict.has(key)"},
    {"get", "dict.get(key, default?)"},
    {"del", "dict.del(key)"},
};

// Each member array converts to a span over its own static storage. FindModule and ModuleCatalog
// read this table in this order.
constexpr ModuleEntry kModules[] = {
    {"fs", kFsMembers},     {"math", kMathMembers}, {"os", kOsMembers},
    {"json", kJsonMembers}, {"time", kTimeMembers}, {"re", kReMembers},
    {"http", kHttpMembers}, {"proc", kProcMembers}, {"net", kNetMembers},
};

// substr clamps, so an empty prefix matches every name and a prefix longer than s never matches.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void sortByName(std::vector<Candidate>& out) {
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
}

}  // namespace

std::span<const std::string_view> Keywords() { return kKeywords; }
std::span<const CatalogEntry> BuiltinCatalog() { return kBuiltins; }
std::span<const ModuleEntry> ModuleCatalog() { return kModules; }
std::span<const CatalogEntry> MethodCatalog() { return kMethods; }

// Returns the first match, or nullptr for an unknown or empty name.
const ModuleEntry* FindModule(std::string_view name) {
  for (const ModuleEntry& m : kModules) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const CatalogEntry* FindEntry(std::span<const CatalogEntry> entries, std::string_view name) {
  for (const CatalogEntry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// "math" gives: built-in module — import "math".
std::string ModuleText(std::string_view module) {
  std::string text = "built-in module — import \"";
  text += module;
  text += '"';
  return text;
}

// The decision rests on the text alone. "math.min(a, b, ...) or math.min(list)" counts as
// callable, and a text without a parenthesis counts as a constant.
bool IsCallable(const CatalogEntry& entry) {
  return entry.text.find('(') != std::string_view::npos;
}

// An empty prefix returns every keyword, built-in and module. Keyword and module candidates carry
// no text. The prefix "pr" gives print (built-in) and proc (module), in that order.
std::vector<Candidate> GlobalCandidates(std::string_view prefix) {
  std::vector<Candidate> out;
  for (std::string_view k : kKeywords) {
    if (startsWith(k, prefix)) out.push_back({k, CandidateKind::kKeyword, {}});
  }
  for (const CatalogEntry& b : kBuiltins) {
    if (startsWith(b.name, prefix)) out.push_back({b.name, CandidateKind::kBuiltin, b.text});
  }
  for (const ModuleEntry& m : kModules) {
    if (startsWith(m.name, prefix)) out.push_back({m.name, CandidateKind::kModule, {}});
  }
  sortByName(out);
  return out;
}

// Any receiver that is not a module name, including an empty one, gets the value methods. Receiver
// "math" with prefix "s" gives sin, then sqrt. Receiver "t" with prefix "s" gives sort, split,
// startswith, strip.
std::vector<Candidate> MemberCandidates(std::string_view receiver, std::string_view prefix) {
  std::vector<Candidate> out;
  if (const ModuleEntry* m = FindModule(receiver)) {
    for (const CatalogEntry& e : m->members) {
      if (!startsWith(e.name, prefix)) continue;
      out.push_back(
          {e.name, IsCallable(e) ? CandidateKind::kFunction : CandidateKind::kConstant, e.text});
    }
  } else {
    for (const CatalogEntry& e : kMethods) {
      if (startsWith(e.name, prefix)) out.push_back({e.name, CandidateKind::kMethod, e.text});
    }
  }
  sortByName(out);
  return out;
}

}  // namespace roriv::lsp
