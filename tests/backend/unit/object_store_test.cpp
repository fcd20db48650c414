// The storage service's bytes on disk: commits are all or nothing, leftovers go at start-up.
#include "storage/object_rules.h"
#include "storage/object_store.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using vb::storage::ObjectStore;

constexpr const char *kOld = "0a1b2c3d-0000-4000-8000-000000000001";
constexpr const char *kNew = "0a1b2c3d-0000-4000-8000-000000000002";
constexpr const char *kUnused = "9f8e7d6c-0000-4000-8000-000000000003";

void write(const fs::path &path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesUnder(const fs::path &dir)
{
    std::vector<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory())
            out.push_back(fs::relative(entry.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class ObjectStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("vb-object-store-" + ObjectStore::randomVersion());
        store().prepare({});
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The store names its next commit `m_next`.
    ObjectStore &store()
    {
        if (!m_store)
            m_store = std::make_unique<ObjectStore>(m_root, [this] { return m_next; });
        return *m_store;
    }
    fs::path received(std::string_view body)
    {
        const auto path = store().newTemporaryFile();
        write(path, body);
        return path;
    }
    // An object already stored, as an earlier upload left it.
    void storeOld()
    {
        m_next = kOld;
        std::string error;
        store().commit(received("old bytes"), error)->keep();
        ASSERT_EQ(read(*store().file(kOld)), "old bytes") << error;
    }

    fs::path m_root;
    std::string m_next = kNew;
    std::unique_ptr<ObjectStore> m_store;
};

TEST_F(ObjectStoreTest, CommitMovesTheBodyInAndAVersionNotKeptGoesAgain)
{
    for (const bool keep : {false, true}) {
        const auto temporary = received("new bytes");
        std::string error;
        auto stored = store().commit(temporary, error);
        ASSERT_TRUE(stored) << error;
        EXPECT_EQ(stored->version(), kNew);
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(read(*store().file(kNew)), "new bytes");
        EXPECT_EQ(filesUnder(m_root), std::vector<std::string>{"objects/0a/" + std::string(kNew)});
        if (keep)
            stored->keep();
        stored.reset();
        EXPECT_EQ(fs::exists(*store().file(kNew)), keep) << "kept: " << keep;
    }
}

TEST_F(ObjectStoreTest, AFailedCommitLeavesNoTemporaryFileAndTheOldObjectIntact)
{
    storeOld();
    const struct {
        const char *name;
        std::string version;                // what the store names the commit
        std::function<void(fs::path)> harm; // done to the store before it, given the body's path
    } failures[] = {
        {"the name is an existing version's", kOld, [](const fs::path &) {}},
        {"the version's folder cannot be made", kUnused,
         [this](const fs::path &) { write(m_root / "objects" / "9f", "a file where the folder goes"); }},
        {"the body is gone", kNew, [](const fs::path &body) { fs::remove(body); }},
        {"the name is not a version", "../../escape", [](const fs::path &) {}},
    };
    for (const auto &failure : failures) {
        const auto temporary = received("replacement bytes");
        failure.harm(temporary);
        const auto before = filesUnder(m_root / "objects");
        m_next = failure.version;
        std::string error;
        EXPECT_EQ(store().commit(temporary, error), nullptr) << failure.name;
        EXPECT_FALSE(error.empty()) << failure.name;
        EXPECT_FALSE(fs::exists(temporary)) << failure.name;
        EXPECT_TRUE(filesUnder(m_root / ".incoming").empty()) << failure.name;
        EXPECT_EQ(filesUnder(m_root / "objects"), before) << failure.name;
        EXPECT_EQ(read(*store().file(kOld)), "old bytes") << failure.name;
    }
    EXPECT_FALSE(fs::exists(m_root.parent_path() / "escape"));
}

TEST_F(ObjectStoreTest, StartUpRemovesLeftoversAndKeepsWhatRowsName)
{
    storeOld();
    write(*store().file(kUnused), "stored, but its row never committed");
    write(store().newTemporaryFile(), "half an upload");
    write(m_root / ".incoming" / "folder" / "deeper", "anything");
    write(m_root / "objects" / "0a" / "notes.txt", "not a version: never ours to remove");
    write(m_root / "objects" / "stray", "not in a shard");

    store().prepare({kOld});
    EXPECT_EQ(filesUnder(m_root), (std::vector<std::string>{"objects/0a/" + std::string(kOld),
                                                            "objects/0a/notes.txt", "objects/stray"}));
}

TEST_F(ObjectStoreTest, ItsFoldersAndFilesAreItsOwnersAloneWhateverTheUmask)
{
    // A store as an older server left it: everything as open as the umask let it be.
    storeOld();
    for (const auto &folder : {m_root, m_root / ".incoming", m_root / "objects", m_root / "objects" / "0a"})
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(*store().file(kOld), fs::perms(0644));
    store().prepare({kOld});
    // A new version in a new shard, its body written under no umask at all.
    const mode_t umaskBefore = ::umask(0);
    m_next = kUnused;
    std::string error;
    auto stored = store().commit(received("new bytes"), error);
    ::umask(umaskBefore);
    ASSERT_TRUE(stored) << error;
    stored->keep();

    const struct {
        const char *what;
        fs::path path;
        unsigned mode;
    } expected[] = {
        {"the store", m_root, 0700},
        {"the incoming folder", m_root / ".incoming", 0700},
        {"the objects folder", m_root / "objects", 0700},
        {"an older shard", m_root / "objects" / "0a", 0700},
        {"an older version", *store().file(kOld), 0600},
        {"a new shard", m_root / "objects" / "9f", 0700},
        {"a new version", *store().file(kUnused), 0600},
    };
    const auto octal = [](auto mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
        return std::string(text);
    };
    for (const auto &[what, path, mode] : expected)
        EXPECT_EQ(octal(fs::status(path).permissions()), octal(mode)) << what << ": " << path;
}

TEST_F(ObjectStoreTest, OnlyVersionNamesHaveFiles)
{
    EXPECT_EQ(store().file(kOld), m_root / "objects" / "0a" / kOld);
    for (const char *text : {"", "..", "../../etc/passwd", "0a1b2c3d-0000-4000-8000-00000000000/",
                             "0a1b2c3d-0000-4000-8000-0000000000012", "0a1b2c3d_0000_4000_8000_000000000001"})
        EXPECT_EQ(store().file(text), std::nullopt) << text;
    store().remove("../../escape"); // nothing to remove, nothing outside touched
}

TEST(ObjectStoreNames, VersionsAreRandomV4UuidsAndTemporaryFilesFresh)
{
    const auto first = ObjectStore::randomVersion(), second = ObjectStore::randomVersion();
    EXPECT_NE(first, second);
    for (const auto &version : {first, second}) {
        EXPECT_TRUE(vb::storage::isUuid(version)) << version;
        EXPECT_EQ(version[14], '4') << version;
        EXPECT_NE(std::string("89ab").find(version[19]), std::string::npos) << version;
    }
    const ObjectStore store(fs::path("/nowhere"));
    const auto temporary = store.newTemporaryFile();
    EXPECT_EQ(temporary.parent_path(), fs::path("/nowhere/.incoming"));
    EXPECT_NE(temporary, store.newTemporaryFile());
}

} // namespace
