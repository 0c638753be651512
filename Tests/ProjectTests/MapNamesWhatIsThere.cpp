// The map of the code (docs/architecture.md) and the PipeWire guide's
// "Source:" lines name only files that are there and functions those files
// define: a newcomer following a hop opens the file it names and finds the
// function's body in it (or in its header).
//
// In a hop of the map, a file is a backquoted path (under Sources/ unless it
// starts with apps/ or is found from the top of the tree) and the functions
// named after it, one after another, are those written `file` : `function`,
// then `function`, `function` or → `function` until the prose takes over. A
// function written → `Other::function` after a file's is looked for in that
// file first, then in the files named after the class it names (the class's
// own .cpp/.hpp and those whose names start with it, as TolvanTapProviderCycle
// for TolvanTapProvider), since a hop's calls may leave its file. A
// `function` (`file`) names the function in that file. In the guide, a
// "Source:" line lists paths, each with the functions (or, for a folder, the
// files) it names in brackets after it.
//
// A function counts as defined in a file where its name is followed by a
// parameter list and then a body (or a constructor's initialisers, or
// "= default"), with the class or namespace it is qualified with written
// before it or opened in the file around it. Comments and string literals are
// not read.
//
// Usage: map-names-what-is-there SOURCE_DIR [ARCHITECTURE_MD [PIPEWIRE_MD]]
// (the pages default to SOURCE_DIR's docs/architecture.md and docs/pipewire.md).

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(std::string text)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// The code with its comments, string and character literals blanked, so
// that a name in them is never taken for a definition.
std::string codeOnly(const std::string& text)
{
    std::string out = text;
    enum class In { code, line, block, string, character, raw } in = In::code;
    std::string rawEnd;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (in) {
        case In::code:
            if (c == '/' && next == '/') {
                in = In::line;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                in = In::block;
                out[i] = ' ';
            } else if (c == 'R' && next == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
                size_t open = text.find('(', i + 2);
                if (open == std::string::npos) break;
                rawEnd = ")" + text.substr(i + 2, open - i - 2) + "\"";
                in = In::raw;
                i = open;
            } else if (c == '"') {
                in = In::string;
            } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
                in = In::character;  // not a digit separator (1'000)
            }
            break;
        case In::line:
            if (c == '\n') in = In::code;
            else out[i] = ' ';
            break;
        case In::block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                in = In::code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case In::string:
        case In::character:
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < text.size()) out[++i] = ' ';
            } else if ((in == In::string && c == '"') || (in == In::character && c == '\'')) {
                in = In::code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case In::raw:
            if (text.compare(i, rawEnd.size(), rawEnd) == 0) {
                i += rawEnd.size() - 1;
                in = In::code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The position after the bracket that closes the one at open, or npos.
size_t closing(const std::string& code, size_t open, char openChar, char closeChar)
{
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        if (code[i] == openChar) ++depth;
        else if (code[i] == closeChar && --depth == 0) return i + 1;
    }
    return std::string::npos;
}

bool wordAt(const std::string& code, size_t at, const std::string& word)
{
    return code.compare(at, word.size(), word) == 0
        && (at + word.size() >= code.size() || !isIdentifierChar(code[at + word.size()]));
}

// Whether what follows a parameter list makes it a definition: a body, a
// constructor's initialisers, "= default", after any qualifiers and a
// trailing return type.
bool bodyFollows(const std::string& code, size_t at)
{
    static const std::vector<std::string> qualifiers = {"const", "noexcept", "override", "final", "mutable", "volatile"};
    while (at < code.size()) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        if (at >= code.size()) return false;
        bool skipped = false;
        for (const auto& word : qualifiers) {
            if (wordAt(code, at, word)) {
                at += word.size();
                while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
                if (word == "noexcept" && at < code.size() && code[at] == '(') at = closing(code, at, '(', ')');
                skipped = true;
                break;
            }
        }
        if (at == std::string::npos) return false;
        if (skipped) continue;
        if (code.compare(at, 2, "&&") == 0) {
            at += 2;
            continue;
        }
        if (code[at] == '&') {
            ++at;
            continue;
        }
        if (code.compare(at, 2, "->") == 0) {
            // A trailing return type runs to the body.
            size_t body = code.find_first_of("{;", at);
            return body != std::string::npos && code[body] == '{';
        }
        break;
    }
    if (at >= code.size()) return false;
    if (code[at] == '{') return true;
    if (code[at] == ':' && (at + 1 >= code.size() || code[at + 1] != ':')) return true;
    if (wordAt(code, at, "try")) return true;
    if (code[at] == '=') {
        size_t word = code.find_first_not_of(" \t\n", at + 1);
        return word != std::string::npos && wordAt(code, word, "default");
    }
    return false;
}

struct Name {
    std::vector<std::string> scopes;  // outermost first
    std::string last;
};

std::optional<Name> functionName(std::string written)
{
    // A hop may write the parameters that tell an overload apart.
    if (auto paren = written.find('('); paren != std::string::npos) written.erase(paren);
    written = trim(written);
    static const std::regex identifier(R"(~?[A-Za-z_]\w*(::~?[A-Za-z_]\w*)*)");
    if (!std::regex_match(written, identifier)) return std::nullopt;
    Name name;
    size_t start = 0;
    for (;;) {
        size_t sep = written.find("::", start);
        if (sep == std::string::npos) break;
        name.scopes.push_back(written.substr(start, sep - start));
        start = sep + 2;
    }
    name.last = written.substr(start);
    return name;
}

class Tree {
public:
    explicit Tree(fs::path root) : root_(std::move(root)) {}

    const fs::path& root() const { return root_; }

    const std::string& code(const fs::path& file)
    {
        auto found = code_.find(file);
        if (found != code_.end()) return found->second;
        return code_.emplace(file, codeOnly(readWhole(file))).first->second;
    }

    // The file and its header (a header's source, for a function a header
    // declares and its source defines).
    std::vector<fs::path> withHeader(const fs::path& file) const
    {
        std::vector<fs::path> files{file};
        for (const char* extension : {".hpp", ".h", ".cpp", ".c"}) {
            fs::path other = file;
            other.replace_extension(extension);
            if (other != file && fs::is_regular_file(other)) files.push_back(other);
        }
        return files;
    }

    // The sources whose names start with a class's name.
    std::vector<fs::path> namedAfter(const std::string& className)
    {
        if (sources_.empty()) {
            for (const char* top : {"Sources", "apps"}) {
                if (!fs::is_directory(root_ / top)) continue;
                for (const auto& entry : fs::recursive_directory_iterator(root_ / top)) {
                    auto extension = entry.path().extension().string();
                    if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp" || extension == ".h"))
                        sources_.push_back(entry.path());
                }
            }
        }
        std::vector<fs::path> files;
        for (const auto& file : sources_) {
            if (file.stem().string().rfind(className, 0) == 0) files.push_back(file);
        }
        return files;
    }

    bool defines(const fs::path& file, const Name& name)
    {
        const std::string& text = code(file);
        std::string scope = name.scopes.empty() ? std::string() : name.scopes.back();
        bool scopeOpened = !scope.empty()
            && std::regex_search(text, std::regex("\\b(class|struct|union|namespace)\\s+(\\w+::)*" + scope + "\\b"));
        std::regex occurrence("(^|[^\\w~])" + name.last + "\\s*\\(");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), occurrence); it != std::sregex_iterator(); ++it) {
            size_t at = static_cast<size_t>(it->position(0)) + it->length(1);
            size_t open = text.find('(', at);
            // What stands before the name: a qualifier, a member access, or
            // nothing.
            size_t before = at;
            while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
            std::string qualifier;
            bool access = before > 0 && (text[before - 1] == '.' || (before > 1 && text.compare(before - 2, 2, "->") == 0));
            if (before > 1 && text.compare(before - 2, 2, "::") == 0) {
                size_t end = before - 2;
                size_t start = end;
                while (start > 0 && isIdentifierChar(text[start - 1])) --start;
                qualifier = text.substr(start, end - start);
                if (qualifier.empty()) qualifier = "::";
            }
            if (access) continue;
            if (!scope.empty() && qualifier != scope && !(qualifier.empty() && scopeOpened)) continue;
            size_t close = closing(text, open, '(', ')');
            if (close != std::string::npos && bodyFollows(text, close)) return true;
        }
        // A function object: auto name = [...](...) { ... }.
        if (name.scopes.empty()) {
            std::regex lambda("\\b" + name.last + "\\s*=\\s*\\[");
            if (std::regex_search(text, lambda)) return true;
        }
        return false;
    }

    bool definesAny(const std::vector<fs::path>& files, const Name& name)
    {
        return std::any_of(files.begin(), files.end(), [&](const fs::path& file) { return defines(file, name); });
    }

private:
    fs::path root_;
    std::map<fs::path, std::string> code_;
    std::vector<fs::path> sources_;
};

struct Findings {
    std::vector<std::string> faults;
    int files = 0;
    int functions = 0;
};

std::string where(const fs::path& page, int line) { return page.filename().string() + ":" + std::to_string(line) + ": "; }

// docs/architecture.md: every row of a table is a hop.
void checkMap(Tree& tree, const fs::path& page, Findings& findings)
{
    std::istringstream lines(readWhole(page));
    std::string line;
    int number = 0;
    static const std::regex quoted("`([^`]*)`");
    while (std::getline(lines, line)) {
        ++number;
        if (line.rfind("|", 0) != 0) continue;
        struct Token {
            std::string text;
            std::string before;  // the prose between the previous token and this one, trimmed
        };
        std::vector<Token> tokens;
        size_t last = 0;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted); it != std::sregex_iterator(); ++it) {
            tokens.push_back({(*it)[1].str(), trim(line.substr(last, it->position(0) - last))});
            last = it->position(0) + it->length(0);
        }
        // A path names a file (its last part has an extension) or a folder
        // (it ends with a slash); `Audio/Sink` is a class of node.
        auto isPath = [](const std::string& text) {
            if (text.find('/') == std::string::npos || text.find_first_of(" \t") != std::string::npos) return false;
            return text.back() == '/' || text.substr(text.rfind('/')).find('.') != std::string::npos;
        };
        auto resolve = [&](const std::string& written) -> std::optional<fs::path> {
            for (const fs::path& candidate : {tree.root() / written, tree.root() / "Sources" / written}) {
                if (fs::exists(candidate)) return candidate;
            }
            return std::nullopt;
        };
        std::optional<fs::path> chainFile;  // the file whose functions the hop is naming
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (isPath(token.text)) {
                ++findings.files;
                auto file = resolve(token.text);
                if (!file) {
                    findings.faults.push_back(where(page, number) + "`" + token.text + "` is not there");
                    chainFile.reset();
                    continue;
                }
                bool functionsFollow = i + 1 < tokens.size() && tokens[i + 1].before == ":";
                chainFile = functionsFollow ? file : std::nullopt;
                continue;
            }
            auto name = functionName(token.text);
            bool named = token.before == ":" || ((token.before == "→" || token.before == ",") && chainFile);
            if (!named) chainFile.reset();
            // `function` (`file`): the function is that file's.
            bool ownFile = i + 1 < tokens.size() && tokens[i + 1].before == "(" && isPath(tokens[i + 1].text);
            if (!name || (!named && !ownFile)) continue;
            ++findings.functions;
            if (ownFile) {
                auto file = resolve(tokens[i + 1].text);
                if (file && !tree.definesAny(tree.withHeader(*file), *name))
                    findings.faults.push_back(where(page, number) + "`" + token.text + "` is not defined in `"
                                              + tokens[i + 1].text + "` or its header");
                continue;
            }
            if (!chainFile) continue;  // the file before it was not there, said above
            if (tree.definesAny(tree.withHeader(*chainFile), *name)) continue;
            bool elsewhere = false;
            if (token.before != ":") {
                for (const auto& scope : name->scopes) elsewhere = elsewhere || tree.definesAny(tree.namedAfter(scope), *name);
            }
            if (!elsewhere)
                findings.faults.push_back(where(page, number) + "`" + token.text + "` is not defined in `"
                                          + fs::relative(*chainFile, tree.root()).string() + "` or its header"
                                          + (token.before != ":" && !name->scopes.empty() ? " nor in its class's files" : ""));
        }
    }
}

// docs/pipewire.md: a "Source:" paragraph names paths from the top of the
// tree, each with what it defines in brackets after it.
void checkSources(Tree& tree, const fs::path& page, Findings& findings)
{
    std::istringstream lines(readWhole(page));
    std::string line;
    int number = 0;
    std::string paragraph;
    int paragraphLine = 0;
    auto check = [&] {
        if (paragraph.empty()) return;
        std::string text = std::regex_replace(paragraph, std::regex("[`*]"), "");
        static const std::regex item(R"(([^\s(),;]*/[^\s(),;]*)(\s*\(([^()]*)\))?)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
            std::string written = (*it)[1].str();
            while (!written.empty() && (written.back() == '.' || written.back() == ':')) written.pop_back();
            if (written.rfind("http", 0) == 0) continue;
            ++findings.files;
            fs::path file = tree.root() / written;
            if (!fs::exists(file)) {
                findings.faults.push_back(where(page, paragraphLine) + "`" + written + "` is not there");
                continue;
            }
            std::string inside = (*it)[3].str();
            std::istringstream names(std::regex_replace(inside, std::regex(R"(\band\b|;)"), ","));
            std::string each;
            while (std::getline(names, each, ',')) {
                each = trim(each);
                if (each.empty()) continue;
                if (fs::is_directory(file)) {
                    ++findings.files;
                    if (!fs::exists(file / each))
                        findings.faults.push_back(where(page, paragraphLine) + "`" + written + "` holds no `" + each + "`");
                    continue;
                }
                auto name = functionName(each);
                if (!name) continue;  // words, not a name
                ++findings.functions;
                if (!tree.definesAny(tree.withHeader(file), *name))
                    findings.faults.push_back(where(page, paragraphLine) + "`" + each + "` is not defined in `" + written
                                              + "` or its header");
            }
        }
        paragraph.clear();
    };
    while (std::getline(lines, line)) {
        ++number;
        if (trim(line).empty()) {
            check();
            continue;
        }
        if (!paragraph.empty()) {
            paragraph += " " + line;
        } else if (auto at = line.find("Source:"); at != std::string::npos && trim(line.substr(0, at)).find_first_not_of("*_") == std::string::npos) {
            paragraph = line.substr(at + 7);
            paragraphLine = number;
        }
    }
    check();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4 || std::string(argv[1]) == "--help") {
        std::cerr << "usage: map-names-what-is-there SOURCE_DIR [ARCHITECTURE_MD [PIPEWIRE_MD]]\n";
        return argc >= 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    Tree tree(argv[1]);
    fs::path map = argc > 2 ? fs::path(argv[2]) : tree.root() / "docs" / "architecture.md";
    fs::path guide = argc > 3 ? fs::path(argv[3]) : tree.root() / "docs" / "pipewire.md";
    Findings findings;
    for (const auto& page : {map, guide}) {
        if (!fs::is_regular_file(page)) {
            std::cerr << "map-names-what-is-there: no " << page.string() << "\n";
            return 1;
        }
    }
    checkMap(tree, map, findings);
    checkSources(tree, guide, findings);
    for (const auto& fault : findings.faults) std::cerr << fault << "\n";
    if (!findings.faults.empty()) {
        std::cerr << "map-names-what-is-there: " << findings.faults.size()
                  << " names above lead nowhere; mend the page to say where the code is now\n";
        return 1;
    }
    std::cout << "map-names-what-is-there: the " << findings.files << " files and " << findings.functions
              << " functions the map and the PipeWire guide name are there\n";
    return 0;
}
