/*
 * Turns one wal2json message into a WalMessage and renders its values as JSON text.
 * parseWalMessage feeds the text through ExactNumbers, which builds a JSON tree with every number
 * held as a string, and columnsOf then lifts the column lists out of that tree. Rendering starts
 * at jsonOf, which uses the column's catalog type to choose between scalarJson and, for arrays,
 * ArrayParser, which hands each element back to scalarJson. Text that does not fit its numeric,
 * json or array type is sent as a JSON string instead of failing. Nothing is kept between calls.
 */
#include "realtime/wal.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vb::realtime {

// The match is exact and case-sensitive. The pointer refers into `columns`, so it is valid only
// until that vector changes or the TableInfo goes away.
const Column *TableInfo::column(const std::string &wanted) const
{
    for (const auto &c : columns)
        if (c.name == wanted)
            return &c;
    return nullptr;
}

bool TableInfo::hasPrimaryKey() const
{
    for (const auto &c : columns)
        if (c.primaryKey)
            return true;
    return false;
}

// A table without a primary key also yields true, because no key column fails the test. Combine it
// with hasPrimaryKey() where a key must exist. With a composite key, one column the role cannot
// select is enough for false.
bool TableInfo::primaryKeySelectable(Role role) const
{
    for (const auto &c : columns)
        if (c.primaryKey && !c.selectable[static_cast<int>(role)])
            return false;
    return true;
}

namespace {

// Reads a `columns` or `identity` list and keeps its order. Input that is not an array gives an
// empty list, and an entry without a string name is dropped, so one odd entry does not lose the
// whole message.
std::vector<WalColumn> columnsOf(const nlohmann::json &list)
{
    std::vector<WalColumn> out;
    if (!list.is_array())
        return out;
    out.reserve(list.size());
    for (const auto &item : list) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            continue;
        WalColumn column;
        column.name = item["name"].get<std::string>();
        const auto value = item.find("value");
        // A missing value counts as SQL null, the same as an explicit JSON null. The column still
        // appears in the result, which findValue can tell apart from a column that is not listed.
        if (value == item.end() || value->is_null()) {
            column.value.kind = WalValue::Kind::Null;
        } else if (value->is_boolean()) {
            column.value.kind = WalValue::Kind::Bool;
            column.value.boolean = value->get<bool>();
        } else if (value->is_string()) {
            column.value.kind = WalValue::Kind::Text;
            column.value.text = value->get<std::string>();
        } else {
            continue; // parsed with ExactNumbers: numbers are text already
        }
        out.push_back(std::move(column));
    }
    return out;
}

bool isNumericType(const std::string &typname)
{
    return typname == "int2" || typname == "int4" || typname == "int8" || typname == "float4" ||
           typname == "float8" || typname == "numeric";
}

// A JSON number token (PostgreSQL never writes leading zeros or a bare dot).
bool isJsonNumber(std::string_view text)
{
    // Walks sign, integer part, optional fraction and optional exponent, and accepts only if that
    // uses up the whole text. For "1.5" the integer part ends at 1, the fraction runs from 2 to 3,
    // and 3 is the size, so it passes. "NaN" has no integer digits and "1." has no fraction
    // digits, so both fail.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const std::size_t intStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // JSON forbids leading zeros: "0" and "0.5" pass, "007" does not.
    if (i == intStart || (text[intStart] == '0' && i - intStart > 1))
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == fracStart)
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t expStart = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == expStart)
            return false;
    }
    return i == text.size();
}

// "2024-05-01 10:00:00.5+00" -> "2024-05-01T10:00:00.5+00:00", as to_jsonb writes it.
std::string isoDateTime(std::string text, bool withZone, bool hasDate)
{
    // The length and digit tests leave "infinity" and "-infinity" as they are.
    if (hasDate && text.size() > 10 && text[10] == ' ' && std::isdigit(static_cast<unsigned char>(text[0])))
        text[10] = 'T';
    if (withZone) {
        // In "2024-05-01 10:00:00.5+00" the sign is at 21 and the size is 24, so the offset is
        // three characters long and gets ":00". An offset such as "+05:30" is six long and stays.
        // Without an offset the last "-" belongs to the date, before the first colon, and is
        // ignored.
        const auto sign = text.find_last_of("+-");
        // Only an offset after the time part: "+00" or "-05" gets its minutes.
        const auto colon = text.find(':');
        if (sign != std::string::npos && colon != std::string::npos && sign > colon &&
            text.size() - sign == 3)
            text += ":00";
    }
    return text;
}

// Returns a complete JSON token for one non-null value. Numbers and json documents go out as their
// own text, without a round trip through a parsed number that could lose digits. A type not named
// here becomes a quoted string.
std::string scalarJson(const std::string &text, const std::string &typname, char category)
{
    if (isNumericType(typname))
        return isJsonNumber(text) ? text : jsonString(text); // NaN and Infinity stay strings
    // Inside an array literal PostgreSQL writes booleans as "t" and "f", hence the short form next
    // to "true".
    if (typname == "bool")
        return text == "t" || text == "true" ? "true" : "false";
    if (typname == "json" || typname == "jsonb")
        return nlohmann::json::accept(text) ? text : jsonString(text);
    if (typname == "timestamptz")
        return jsonString(isoDateTime(text, true, true));
    if (typname == "timestamp")
        return jsonString(isoDateTime(text, false, true));
    if (typname == "timetz")
        return jsonString(isoDateTime(text, true, false));
    (void)category;
    return jsonString(text);
}

// Recursive-descent reader for PostgreSQL's array output, which writes the JSON as it goes:
// "{{1,2},{3,NULL}}" of int4 becomes "[[1,2],[3,null]]". It holds a view of the literal and a
// reference to the type name, so both must outlive the parser. m_pos only moves forward, so one
// instance serves one parse() call.
class ArrayParser
{
public:
    ArrayParser(std::string_view text, const std::string &typname, char category)
        : m_text(text), m_typname(typname), m_category(category)
    {
        // Explicit bounds ("[0:1]={...}") carry nothing to_jsonb keeps.
        if (!m_text.empty() && m_text[0] == '[') {
            // For "[0:1]={7,8}" the "=" is at 5, so six characters go and "{7,8}" remains.
            const auto eq = m_text.find('=');
            if (eq != std::string_view::npos)
                m_text.remove_prefix(eq + 1);
        }
    }

    std::optional<std::string> parse()
    {
        std::string out;
        if (!level(out))
            return std::nullopt;
        // Text left after the outer closing brace makes the whole literal invalid, and the partly
        // built output is discarded.
        return m_pos == m_text.size() ? std::optional<std::string>(out) : std::nullopt;
    }

private:
    // Reads one brace group from m_pos and leaves m_pos just past its closing brace; nested groups
    // recurse. On false, `out` may hold half an array, so the caller must drop it. "{}" gives
    // "[]", while "{1,}" fails because element() finds nothing after the comma.
    bool level(std::string &out)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != '{')
            return false;
        ++m_pos;
        out += '[';
        bool first = true;
        while (m_pos < m_text.size() && m_text[m_pos] != '}') {
            if (!first) {
                if (m_text[m_pos] != ',')
                    return false;
                ++m_pos;
            }
            if (!first)
                out += ',';
            first = false;
            if (m_pos < m_text.size() && m_text[m_pos] == '{') {
                if (!level(out))
                    return false;
            } else if (!element(out)) {
                return false;
            }
        }
        if (m_pos >= m_text.size())
            return false;
        ++m_pos;
        out += ']';
        return true;
    }

    bool element(std::string &out)
    {
        std::string value;
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            ++m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the element.
                if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                    ++m_pos;
                value += m_text[m_pos++];
            }
            if (m_pos >= m_text.size())
                return false;
            ++m_pos;
            out += scalarJson(value, m_typname, m_category);
            return true;
        }
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != '}')
            value += m_text[m_pos++];
        if (value.empty())
            return false;
        // Only an unquoted NULL is the SQL null. A quoted "NULL" took the branch above and stays
        // ordinary text.
        out += value == "NULL" ? "null" : scalarJson(value, m_typname, m_category);
        return true;
    }

    std::string_view m_text;
    const std::string &m_typname;
    char m_category;
    std::size_t m_pos = 0;
};

} // namespace

namespace {

// Builds the document like nlohmann's own parser, but keeps every number as the text
// PostgreSQL wrote: numeric and int8 values must not pass through a double.
class ExactNumbers : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit ExactNumbers(nlohmann::json &root) : m_root(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(std::to_string(value)); }
    // The parser also reports integers too large for 64 bits here, with their source text, so a
    // long numeric value keeps all its digits.
    bool number_float(number_float_t, const string_t &text) override { return put(text); }
    bool string(string_t &value) override { return put(std::move(value)); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool key(string_t &name) override
    {
        m_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    // Puts a finished scalar or an empty container where the parser currently is: at the root, at
    // the end of the open array, or under the last key of the open object. A repeated key
    // overwrites the earlier value. The key is used before any nested object can replace m_key.
    nlohmann::json *place(nlohmann::json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        nlohmann::json &parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[m_key] = std::move(value));
    }
    bool put(nlohmann::json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(nlohmann::json value)
    {
        // The stack holds pointers into the tree. They stay valid because a container gains a new
        // child only after its previous child was closed and popped, so a reallocating array never
        // moves an element that is still on the stack.
        m_stack.push_back(place(std::move(value)));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    nlohmann::json &m_root;
    std::vector<nlohmann::json *> m_stack;
    std::string m_key;
};

} // namespace

// Fails only for text that is not valid JSON, a root that is not an object, or an action that is
// not a single character. Other fields that are missing or have the wrong type keep their
// defaults. The action letter is not checked against the known ones, so callers must ignore those
// they do not handle.
std::optional<WalMessage> parseWalMessage(std::string_view text)
{
    nlohmann::json json;
    ExactNumbers builder(json);
    if (!nlohmann::json::sax_parse(text, &builder))
        return std::nullopt;
    if (!json.is_object() || !json.contains("action") || !json["action"].is_string())
        return std::nullopt;
    const auto action = json["action"].get<std::string>();
    if (action.size() != 1)
        return std::nullopt;
    WalMessage message;
    message.action = action[0];
    if (const auto it = json.find("schema"); it != json.end() && it->is_string())
        message.schema = it->get<std::string>();
    if (const auto it = json.find("table"); it != json.end() && it->is_string())
        message.table = it->get<std::string>();
    if (const auto it = json.find("timestamp"); it != json.end() && it->is_string())
        message.timestamp = it->get<std::string>();
    // Numbers arrive as their digits (see ExactNumbers).
    if (const auto it = json.find("xid"); it != json.end() && it->is_string()) {
        const std::string digits = it->get<std::string>();
        std::uint32_t xid = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), xid);
        // The digits must be used up and fit 32 bits. "4294967296" is out of range and leaves xid
        // at 0, the mark for "not given".
        if (error == std::errc() && end == digits.data() + digits.size())
            message.xid = xid;
    }
    if (const auto it = json.find("columns"); it != json.end())
        message.columns = columnsOf(*it);
    if (const auto it = json.find("identity"); it != json.end())
        message.identity = columnsOf(*it);
    return message;
}

// nullptr means the message did not carry the column, which differs from a value of Kind::Null. An
// update leaves out unchanged TOAST values, so treating the two alike would report a null that is
// not in the row.
const WalValue *findValue(const std::vector<WalColumn> &columns, const std::string &name)
{
    for (const auto &c : columns)
        if (c.name == name)
            return &c.value;
    return nullptr;
}

std::string jsonString(std::string_view text)
{
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw from dump().
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string arrayJson(std::string_view literal, const std::string &elemTypname, char elemCategory)
{
    ArrayParser parser(literal, elemTypname, elemCategory);
    if (auto parsed = parser.parse())
        return *parsed;
    // A literal the parser rejects is still delivered, as one JSON string holding the raw text.
    return jsonString(literal);
}

// Null and boolean values need no type. Text without a known column is sent as a string, even if
// it looks like a number.
std::string jsonOf(const WalValue &value, const Column *column)
{
    switch (value.kind) {
    case WalValue::Kind::Null:
        return "null";
    case WalValue::Kind::Bool:
        return value.boolean ? "true" : "false";
    case WalValue::Kind::Text:
        break;
    }
    if (!column)
        return jsonString(value.text);
    if (column->category == 'A')
        return arrayJson(value.text, column->elemTypname, column->elemCategory);
    return scalarJson(value.text, column->typname, column->category);
}

std::string commitTimestamp(std::string_view text)
{
    // The stream's session runs in UTC, so the offset is +00 and can be dropped.
    if (text.size() < 19)
        return std::string(text);
    std::string out(text.substr(0, 10));
    out += 'T';
    out += text.substr(11, 8);
    // Milliseconds are cut, not rounded, and padded on the right: ".5" gives "500" and ".9996"
    // gives "999".
    std::string millis = "000";
    if (text.size() > 20 && text[19] == '.') {
        for (std::size_t i = 0;
             i < 3 && 20 + i < text.size() && std::isdigit(static_cast<unsigned char>(text[20 + i])); ++i)
            millis[i] = text[20 + i];
    }
    out += '.';
    out += millis;
    out += 'Z';
    return out;
}

// The high and low 32 bits are printed in hex without padding, so 0x100000010 becomes "1/10".
std::string formatLsn(std::uint64_t lsn)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%X/%X", static_cast<unsigned>(lsn >> 32),
                  static_cast<unsigned>(lsn & 0xFFFFFFFFu));
    return buffer;
}

} // namespace vb::realtime
