// verify-backup: the backup restored into a throwaway folder, and the restored rows held against
// the manifest and against what the parish's books promise of each other.
#include "admin/backup_file.h"
#include "admin/restore.h"
#include "cluster/cluster.h"
#include "common/uuid_text.h"
#include "db/connection.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vb {

namespace {

// Both lists are filled by the checks below, but only one is printed. A single entry in `problems`
// decides the outcome, and `checked` is shown only when there is none. A check that does not apply
// to the restored schema adds to neither.
struct Verdict {
    std::vector<std::string> problems;
    std::vector<std::string> checked;
};

// to_regclass gives null for an unknown name where a cast to regclass would raise an error, so a
// missing table reads as empty text and does not end the run.
bool tableExists(db::Connection &conn, const std::string &table)
{
    return !conn.exec("select to_regclass($1)::text", {table}).scalar().empty();
}

void checkRowCounts(db::Connection &conn, const nlohmann::json &manifest, Verdict &verdict)
{
    long long rows = 0;
    // Kept in a variable of its own because items() only refers to the object it walks, and
    // value() returns a temporary.
    const auto counts = manifest.value("row_counts", nlohmann::json::object());
    for (const auto &[table, expected] : counts.items()) {
        // The name goes through regclass, which quotes it: the manifest never becomes SQL.
        const std::string quoted = conn.exec("select to_regclass($1)::text", {table}).scalar();
        // Without the table count(*) would raise an error and cut off the remaining checks, so it
        // is noted and the loop moves on.
        if (quoted.empty()) {
            verdict.problems.push_back("table " + table + " is missing");
            continue;
        }
        // A table name cannot be a bound parameter, so the quoted form that regclass gave back is
        // joined into the statement.
        const long long found = std::stoll(conn.exec("select count(*) from " + quoted).scalar());
        // The type is tested first because get() throws on a value that is no number. With 118
        // rows restored and 120 in the manifest, the problem reads "has 118 rows, the manifest
        // says 120"; dump() prints an expected value of whatever JSON type.
        if (!expected.is_number_integer() || found != expected.get<long long>())
            verdict.problems.push_back(table + " has " + std::to_string(found) + " rows, the manifest says " +
                                       expected.dump());
        rows += found;
    }
    verdict.checked.push_back(std::to_string(counts.size()) + " tables with their " + std::to_string(rows) +
                              " rows");
}

// Every change of the funds is a ledger entry whose balance_after is the entries' running sum, and
// the last of them is the church's funds.
void checkFunds(db::Connection &conn, Verdict &verdict)
{
    // A schema without both tables has no ledger to compare, which counts as neither a problem nor
    // a check done.
    if (!tableExists(conn, "public.funds") || !tableExists(conn, "public.church_funds_ledger"))
        return;
    // One row answers all three questions. Amounts of 100, -30 and 50 run to 100, 70 and 120, so
    // balances of 100, 75 and 120 give the second entry's id. With no entry out of step min(id) is
    // null. An empty ledger sums to 0 and so agrees with funds of 0.
    const db::PgResult result = conn.exec(R"sql(
        select (select total_funds from public.funds where id = 1)::text,
               (select coalesce(sum(amount), 0) from public.church_funds_ledger)::text,
               (select min(id) from (select id, balance_after,
                                            sum(amount) over (order by id) as running
                                       from public.church_funds_ledger) entries
                 where balance_after <> running)::text)sql");
    const std::string total = result.value(0, 0), sum = result.value(0, 1), wrongEntry = result.value(0, 2);
    // The order matters: a missing funds row leaves nothing to compare, and a wrong balance_after
    // is looked at only once the totals agree. At most one problem is reported, the broadest
    // first.
    if (total.empty())
        verdict.problems.push_back("the church's funds row is missing");
    else if (total != sum)
        verdict.problems.push_back("the funds ledger adds up to " + sum + " but the church's funds are " +
                                   total);
    else if (!wrongEntry.empty())
        verdict.problems.push_back("funds ledger entry " + wrongEntry +
                                   " has a balance_after other than the sum of the entries up to it");
    else
        verdict.checked.push_back("the funds ledger adds up to the church's funds (" + total + ")");
}

void checkInventory(db::Connection &conn, Verdict &verdict)
{
    if (!tableExists(conn, "public.inventory") || !tableExists(conn, "public.inventory_history"))
        return;
    // The lateral join takes each item's history entry with the highest id, and an item without
    // history drops out of the join. `is distinct from` also reports a null on one side only,
    // which <> would let pass. One wrong item is enough to fail the backup, hence the limit.
    const db::PgResult wrong = conn.exec(R"sql(
        select i.item_id::text, i.item_name, i.quantity_available::text, last.quantity_available_after::text
          from public.inventory i
          join lateral (select h.quantity_available_after from public.inventory_history h
                         where h.item_id = i.item_id order by h.id desc limit 1) last on true
         where last.quantity_available_after is distinct from i.quantity_available
         order by i.item_id limit 1)sql");
    if (wrong.rows() > 0) {
        verdict.problems.push_back("inventory item " + wrong.value(0, 0) + " (" + wrong.value(0, 1) +
                                   ") has " + wrong.value(0, 2) + " but its last history entry says " +
                                   wrong.value(0, 3));
        return;
    }
    verdict.checked.push_back(conn.exec("select count(*) from public.inventory").scalar() +
                              " inventory items as their history ends");
}

// Where the schema keeps a ledger of stipends (public.stipend_ledger or stipends_ledger, naming the
// member by user_id, member_id or profile_id), each member's stipends are what it adds up to.
void checkStipends(db::Connection &conn, Verdict &verdict)
{
    // The first name wins where both tables exist. The result is one of these literals, so it can
    // be joined into the SQL below.
    const std::string table = tableExists(conn, "public.stipend_ledger")    ? "public.stipend_ledger"
                              : tableExists(conn, "public.stipends_ledger") ? "public.stipends_ledger"
                                                                            : "";
    if (table.empty() || !tableExists(conn, "public.profiles"))
        return;
    // Should the ledger have several of these columns, the alphabet decides: member_id comes
    // before profile_id, and that before user_id. format('%I') quotes the name as an identifier
    // for the query built from it below.
    const std::string member = conn.exec(R"sql(
        select format('%I', attname) from pg_attribute
         where attrelid = $1::regclass and attname in ('user_id', 'member_id', 'profile_id') and not attisdropped
         order by attname limit 1)sql",
                                         {table})
                                   .scalar();
    const bool hasAmount =
        conn.exec("select 1 from pg_attribute where attrelid = $1::regclass and attname = 'amount'", {table})
            .rows() > 0;
    // Unlike an absent ledger, one with unknown columns is a problem: passing over it would call a
    // backup verified with its stipends unchecked.
    if (member.empty() || !hasAmount) {
        verdict.problems.push_back(table + " names no member or amount, so the stipends cannot be checked");
        return;
    }
    // The left join keeps members who have no ledger entries, and coalesce counts their total as
    // 0, so stipends without entries are found too. A member with stipends of 300 and entries of
    // 100 and 150 is reported as 300 against 250.
    const db::PgResult wrong =
        conn.exec("select p.id::text, coalesce(p.stipends, 0)::text, coalesce(l.total, 0)::text "
                  "from public.profiles p left join (select " +
                  member + " as member, sum(amount) as total from " + table +
                  " group by 1) l on l.member = p.id "
                  "where coalesce(p.stipends, 0) <> coalesce(l.total, 0) order by 1 limit 1");
    if (wrong.rows() > 0)
        verdict.problems.push_back("member " + wrong.value(0, 0) + " has stipends of " + wrong.value(0, 1) +
                                   " but the stipend ledger adds up to " + wrong.value(0, 2));
    else
        verdict.checked.push_back("each member's stipends as the stipend ledger adds up");
}

void checkObjects(db::Connection &conn, const fs::path &dataDir, Verdict &verdict)
{
    // Rows that share a version share its file, so distinct looks for each file once.
    const db::PgResult versions =
        conn.exec("select distinct version from storage.objects where version is not null order by 1");
    int missing = 0;
    for (int row = 0; row < versions.rows(); ++row) {
        // With an error code is_regular_file returns false where it would otherwise throw, so a
        // path that cannot be examined counts as missing and the loop goes on.
        std::error_code ec;
        const std::string version = versions.value(row, 0);
        // The version becomes part of a file path, so text that is no UUID is counted as missing
        // before any path is built from it.
        if (!isUuid(version) || !fs::is_regular_file(backup::storedObjectFile(dataDir, version), ec))
            ++missing;
    }
    if (missing > 0)
        verdict.problems.push_back(std::to_string(missing) + " stored objects have a row but no file");
    else
        verdict.checked.push_back(std::to_string(versions.rows()) + " stored objects");
}

// The separator goes before every part but the first: "a" and "b" become "a; b".
std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

// A folder of its own under the system's temporary folder, removed with its cluster.
class ThrowawayFolder
{
public:
    ThrowawayFolder()
    {
        // mkdtemp writes the name it chose over the six X's, so it needs a writable string, and
        // m_dir is taken from that string only afterwards.
        std::string pattern = (fs::temp_directory_path() / "vellmoor-verify.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder to restore into");
        m_dir = pattern;
    }
    ~ThrowawayFolder()
    {
        // An exception must not leave a destructor, least of all while a failed restore is
        // unwinding. A folder that cannot be removed is reported on standard error and leaves the
        // verdict as it is.
        try {
            Cluster::destroy(m_dir);
        } catch (const std::exception &error) {
            std::cerr << "vellmoor-backend: " << error.what() << std::endl;
        }
    }
    // A copy would destroy the same folder a second time.
    ThrowawayFolder(const ThrowawayFolder &) = delete;
    ThrowawayFolder &operator=(const ThrowawayFolder &) = delete;
    const fs::path &dir() const { return m_dir; }

private:
    fs::path m_dir;
};

} // namespace

// Returns 0 for a verified backup and 1 for any problem; only wrong usage is thrown to the caller.
// The checksums are gone through before anything is restored.
int verifyBackupCommand(const Options &options)
{
    if (!options.args.empty() || options.backupInput.empty())
        throw std::invalid_argument("usage: vellmoor-backend verify-backup --input FILE");
    Verdict verdict;
    // Whatever throws in here becomes one more problem beside those already found, so a damaged
    // file ends in the same message and status as a failed check. `folder` lives inside the block
    // and is therefore removed before the verdict is printed.
    try {
        // No migration check: the dump holds its whole schema, whichever binary made it.
        const nlohmann::json manifest = checkBackup(options.backupInput);
        verdict.checked.push_back(std::to_string(manifest["parts"].size()) + " parts as their checksums say");
        ThrowawayFolder folder;
        // Nothing of it outlives the check: no need to sync anything to disk.
        restoreInto(options.backupInput, manifest, folder.dir(), /*unsafeFast=*/true,
                    [&](db::Connection &conn) {
                        // The checks do not stop at each other's problems, so one run can report
                        // several. They run inside the callback because they need the connection
                        // to the restored cluster.
                        checkRowCounts(conn, manifest, verdict);
                        checkFunds(conn, verdict);
                        checkInventory(conn, verdict);
                        checkStipends(conn, verdict);
                        checkObjects(conn, folder.dir(), verdict);
                    });
    } catch (const std::exception &error) {
        verdict.problems.push_back(error.what());
    }
    if (!verdict.problems.empty()) {
        std::cout << "backup NOT verified: " << joined(verdict.problems) << std::endl;
        return 1;
    }
    std::cout << "backup verified: " << options.backupInput.string() << ": " << joined(verdict.checked)
              << std::endl;
    return 0;
}

} // namespace vb
