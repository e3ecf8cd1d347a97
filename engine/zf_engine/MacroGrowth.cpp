/*
 * Estimates how many tokens a source text grows to once its macros are expanded, without building
 * the expanded text. The source is stripped of comments and cut into lines; macro definitions go
 * into a table and the tokens of ordinary lines into one sequence. A recursive walk then adds up
 * costs, remembering the cost of definitions it has already worked out and stopping at a cap, so
 * that macros doubling each other stay cheap to judge. Conditionals and #undef are not followed:
 * every definition collected for a name counts, and the costliest one is taken.
 */
#include "MacroGrowth.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zf_engine {

namespace {

bool identifierStart(char c)
{
    // The cast matters: isalpha is undefined for a negative char other than EOF, which a byte
    // above 127 can be where char is signed.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool identifierPart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text with line continuations joined and comments replaced by a space (a comment's line ends stay,
// so that directives keep to their lines).
std::string withoutComments(const std::string& source)
{
    std::string text;
    text.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
            ++i;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            // Stops before the line end, which the next pass copies, so a comment after a
            // directive does not pull the following line into it.
            while (i + 1 < source.size() && source[i + 1] != '\n')
                ++i;
            text += ' ';
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i += 2;
            while (i < source.size() && !(source[i] == '*' && i + 1 < source.size() && source[i + 1] == '/')) {
                if (source[i] == '\n')
                    text += '\n';
                ++i;
            }
            ++i;
            text += ' ';
        } else {
            text += c;
        }
    }
    return text;
}

// Splits a line into preprocessing tokens: identifiers, numbers, "##" and single characters.
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (identifierStart(c)) {
            std::size_t end = i + 1;
            while (end < line.size() && identifierPart(line[end]))
                ++end;
            out.push_back(line.substr(i, end - i));
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
            std::size_t end = i + 1;
            // A sign belongs to the number only right after e or E: "1e-3" is one token, while
            // "1-3" is three.
            while (end < line.size() && (identifierPart(line[end]) || line[end] == '.' ||
                                         ((line[end] == '+' || line[end] == '-') &&
                                          (line[end - 1] == 'e' || line[end - 1] == 'E'))))
                ++end;
            out.push_back(line.substr(i, end - i));
            i = end;
        } else if (c == '#' && i + 1 < line.size() && line[i + 1] == '#') {
            out.push_back("##");
            i += 2;
        } else {
            out.push_back(std::string(1, c));
            ++i;
        }
    }
    return out;
}

// One definition. An object-like macro has function false and no params; the body is kept as
// tokens, not yet expanded.
struct Macro {
    bool function = false;
    std::vector<std::string> params;
    std::vector<std::string> body;
};

using Tokens = std::vector<std::string>;
using Bindings = std::unordered_map<std::string, std::uint64_t>;

// Walks token sequences and returns counts, not text. A parameter is worth what its argument
// costs, so a body is walked with numbers bound to its parameter names.
class Estimate {
public:
    Estimate(std::unordered_map<std::string, std::vector<Macro>> macros, std::uint64_t limit)
        : macros(std::move(macros)), cap(limit + 1)
    {
    }

    // The tokens of [begin, end) expanded, at most cap.
    std::uint64_t cost(const Tokens& seq, std::size_t begin, std::size_t end, const Bindings& bound)
    {
        std::uint64_t sum = 0;
        for (std::size_t i = begin; i < end && sum < cap; ++i) {
            const std::string& token = seq[i];
            std::uint64_t add = 1;
            // Pasting can form the name of a macro that cannot be told from here, so "##" is
            // charged as the largest object-like macro.
            if (token == "##") {
                add = pasteCost();
            } else if (identifierStart(token[0])) {
                const auto param = bound.find(token);
                // Parameters are looked up before macros, as a parameter hides a macro of the same
                // name inside the body.
                if (param != bound.end()) {
                    add = param->second;
                } else {
                    const auto found = macros.find(token);
                    // A name already being expanded counts as one plain token, as in the
                    // preprocessor; this also ends the recursion for macros that name themselves
                    // or each other.
                    if (found != macros.end() && !active.count(token))
                        add = macroCost(found->first, found->second, seq, i, end, bound);
                }
            }
            sum = std::min(cap, sum + add);
        }
        return sum;
    }

private:
    // The use of a macro at seq[at]; a function-like use moves `at` to its closing parenthesis.
    std::uint64_t macroCost(const std::string& name, const std::vector<Macro>& definitions, const Tokens& seq,
                            std::size_t& at, std::size_t end, const Bindings& bound)
    {
        // One token is the least: a function-like name without a parenthesis after it stays as it
        // stands.
        std::uint64_t most = 1;
        std::size_t after = at;
        for (const Macro& macro : definitions) {
            if (!macro.function) {
                most = std::max(most, objectCost(name, macro));
                continue;
            }
            if (at + 1 >= end || seq[at + 1] != "(")
                continue;
            // The arguments, split at top-level commas and expanded where they stand.
            std::vector<std::uint64_t> args;
            std::size_t depth = 0;
            std::size_t start = at + 2;
            std::size_t i = at + 2;
            for (; i < end; ++i) {
                if (seq[i] == "(") {
                    ++depth;
                } else if (seq[i] == ")" && depth > 0) {
                    --depth;
                } else if ((seq[i] == ")" || seq[i] == ",") && depth == 0) {
                    // Arguments are costed before the name becomes active, so nested uses count in
                    // full. With D(x) defined as "x x", D(D(a)) gives the inner use 2, binds x to
                    // 2 and comes to 4. Empty parentheses give one argument of cost 0.
                    args.push_back(cost(seq, start, i, bound));
                    start = i + 1;
                    if (seq[i] == ")")
                        break;
                }
            }
            // Without a closing parenthesis i reaches end; the clamp keeps the position on the
            // last token of the range.
            after = std::max(after, std::min(i, end - 1));
            const auto key = std::make_pair(&macro, args);
            auto known = functionCosts.find(key);
            if (known == functionCosts.end()) {
                Bindings params;
                // A parameter with no argument counts as one token.
                for (std::size_t p = 0; p < macro.params.size(); ++p)
                    params[macro.params[p]] = p < args.size() ? args[p] : 1;
                active.insert(name);
                const std::uint64_t value = cost(macro.body, 0, macro.body.size(), params);
                active.erase(name);
                known = functionCosts.emplace(key, value).first;
            }
            most = std::max(most, known->second);
        }
        at = after;
        return most;
    }

    std::uint64_t objectCost(const std::string& name, const Macro& macro)
    {
        const auto known = objectCosts.find(&macro);
        if (known != objectCosts.end())
            return known->second;
        active.insert(name);
        const std::uint64_t value = cost(macro.body, 0, macro.body.size(), Bindings());
        active.erase(name);
        objectCosts[&macro] = value;
        return value;
    }

    std::uint64_t pasteCost()
    {
        if (largestObject == 0) {
            // Zero means not yet computed. Setting 1 before the scan lets a "##" met inside a
            // scanned body return the largest value so far instead of starting the scan again.
            largestObject = 1;
            for (const auto& entry : macros)
                for (const Macro& macro : entry.second)
                    if (!macro.function && !active.count(entry.first))
                        largestObject = std::max(largestObject, objectCost(entry.first, macro));
        }
        return largestObject;
    }

    // Never changed after construction, so the addresses of its Macro entries can serve as keys in
    // the cost tables.
    const std::unordered_map<std::string, std::vector<Macro>> macros;
    // One above the limit, so a result equal to cap tells "more than the limit" from "exactly the
    // limit": for 100, sums stop at 101.
    const std::uint64_t cap;
    std::set<std::string> active;
    std::map<const Macro*, std::uint64_t> objectCosts;
    // Keyed by the argument costs, not their tokens: calls whose arguments cost the same share one
    // entry.
    std::map<std::pair<const Macro*, std::vector<std::uint64_t>>, std::uint64_t> functionCosts;
    std::uint64_t largestObject = 0;
};

} // namespace

// Returns the estimated count, or limit + 1 as soon as it passes the limit. All definitions are
// gathered before anything is costed, so one also applies to uses above it.
std::uint64_t MacroGrowth::expandedTokens(const std::string& source, std::uint64_t limit)
{
    const std::string text = withoutComments(source);
    std::unordered_map<std::string, std::vector<Macro>> macros;
    Tokens body;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string::npos)
            continue;
        if (line[first] != '#') {
            const Tokens found = tokens(line);
            // Lines are joined into one sequence, so a call whose arguments span several lines is
            // still found whole.
            body.insert(body.end(), found.begin(), found.end());
            continue;
        }
        // A directive: only #define matters; its body stays out of the text.
        std::size_t at = line.find_first_not_of(" \t", first + 1);
        if (at == std::string::npos || line.compare(at, 6, "define") != 0)
            continue;
        at = line.find_first_not_of(" \t", at + 6);
        if (at == std::string::npos || !identifierStart(line[at]))
            continue;
        std::size_t nameEnd = at + 1;
        while (nameEnd < line.size() && identifierPart(line[nameEnd]))
            ++nameEnd;
        Macro macro;
        std::size_t bodyStart = nameEnd;
        // Function-like only with the parenthesis right after the name.
        if (nameEnd < line.size() && line[nameEnd] == '(') {
            const std::size_t close = line.find(')', nameEnd);
            if (close == std::string::npos)
                continue;
            macro.function = true;
            for (const std::string& token : tokens(line.substr(nameEnd + 1, close - nameEnd - 1)))
                if (token != ",")
                    macro.params.push_back(token);
            bodyStart = close + 1;
        }
        macro.body = tokens(line.substr(bodyStart));
        // A name defined again, or in both branches of a conditional, keeps each definition.
        macros[line.substr(at, nameEnd - at)].push_back(std::move(macro));
    }
    Estimate estimate(std::move(macros), limit);
    return estimate.cost(body, 0, body.size(), Bindings());
}

} // namespace zf_engine
