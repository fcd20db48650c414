// The tables, views and functions of schema `public`: the only names the REST API knows.
// Identifiers from a request are looked up here and used only in their catalog spelling.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vb::rest {

struct Column {
    std::string name;
    std::string type; // format_type(): "bigint", "text[]", "numeric(12,2)", ...
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::string> primaryKey;
    bool insertable = true; // false for views and the like
    bool isTable = true;    // a plain or partitioned table (has xmax, unlike a view)

    const Column *column(const std::string &name) const;
};

struct Argument {
    std::string name; // empty for an unnamed argument
    std::string type;
    bool hasDefault = false;
};

enum class ReturnKind { Void, Scalar, Composite };

struct Function {
    std::string name;
    std::vector<Argument> arguments; // input arguments only
    ReturnKind returns = ReturnKind::Scalar;
    bool returnsSet = false;
    bool isVolatile = true;
    std::vector<Column> resultColumns; // of a composite result, for filters and order on it

    Table resultTable() const { return Table{name, resultColumns, {}, false, false}; }
};

struct Catalog {
    std::map<std::string, Table> tables;
    std::multimap<std::string, Function> functions; // overloads share a name

    const Table *table(const std::string &name) const;
    // The overload whose named arguments match `given` exactly (all required present,
    // nothing unknown), or nullptr.
    const Function *function(const std::string &name, const std::vector<std::string> &given) const;
    bool hasFunctionNamed(const std::string &name) const;

    // The query that reads everything above as one JSON document, and its parser.
    static const char *query();
    static std::shared_ptr<const Catalog> fromJson(const std::string &json);
};

// The current catalog, shared by all event loops and replaced whole on reload.
class CatalogHolder
{
public:
    std::shared_ptr<const Catalog> get() const;
    void set(std::shared_ptr<const Catalog> catalog);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Catalog> m_catalog = std::make_shared<Catalog>();
};

} // namespace vb::rest
