#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace arena {

// One listed saved version: its title without the number, and its full path.
struct VersionEntry {
    QString label; // "<seed>  ·  <modification time>"
    QString path;
};

// The pop-up title of the entry numbered `number` (from 1).
QString versionTitle(const QString& label, std::size_t number);

// The saved versions folder: writes each generated layout as a new file and lists the folder
// newest first. What it learned about each file (seed, modification time, size) is kept, so a
// listing parses only files that are new or changed since the last one.
class VersionStore {
public:
    explicit VersionStore(QString dir = {});

    const QString& dir() const { return dir_; }

    // Writes the layout atomically as "<seed>-<UUID>.json", pretty-printed with sorted keys,
    // creating the folder first. Returns the new file's path, or the failure's description.
    struct Saved {
        QString path;
        QString error; // empty on success
    };
    Saved save(const nlohmann::json& layout);

    // Takes what earlier runs learned about the folder's files from `cacheFile`, and keeps it
    // there, so a start with thousands of versions does not parse them all again. A missing,
    // stale, foreign or corrupt cache costs only the parsing.
    void loadCache(const QString& cacheFile);
    // Writes the cache when something was learned since it was read or last written.
    void saveCache();

    // The folder's layout files, newest first; files that are unreadable, not JSON or not a
    // JSON object are left out (and so take no number).
    std::vector<VersionEntry> list();

private:
    struct Known {
        std::int64_t modifiedNs = 0;
        std::uint64_t size = 0;
        bool listed = false;     // a JSON object
        std::uint64_t saved = 0; // order of saving in this run, to break ties of equal times
        std::uint64_t seen = 0;  // the listing that last found the file
        QString seed;            // the seed as the title shows it
        VersionEntry entry;
    };
    // Looks names up by string_view, so a listing allocates nothing for files it knows.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using NameMap = std::unordered_map<std::string, Known, NameHash, std::equal_to<>>;

    QString dir_;
    NameMap known_;
    std::unordered_map<std::string, std::uint64_t> savedOrder_;
    std::uint64_t listings_ = 0;
    std::uint64_t saves_ = 0;
    QString cacheFile_;
    std::size_t learned_ = 0; // files parsed since the cache was read or written
};

// The saved versions folder: $XDG_DATA_HOME/Orvex Ruvir/history, by default under
// ~/.local/share.
QString defaultHistoryDir();

// Where the versions list keeps what it learned: $XDG_CACHE_HOME/Orvex Ruvir/versions-list.json.
QString defaultVersionsCacheFile();

// Copies every "*.json" file of the legacy folder into the versions folder unless a file of that
// name is already there. Nothing is moved or deleted; failures are ignored.
void copyLegacyVersions(const QString& legacyDir, const QString& historyDir);

// The seed as a version title shows it, read without building the document: empty optional
// when the text is not a JSON object. Exposed for tests.
std::optional<QString> versionSeedText(std::string_view text);

} // namespace arena
