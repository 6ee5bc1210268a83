#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace arena {

// One listed saved version: its pop-up title and full path.
struct VersionEntry {
    QString title;
    QString path;
};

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

    // The folder's layout files, newest first, numbered from 1; files that are unreadable, not
    // JSON or not a JSON object are left out and take no number.
    std::vector<VersionEntry> list();

private:
    struct Known {
        std::int64_t modifiedNs = 0;
        std::uint64_t size = 0;
        bool listed = false;     // a JSON object
        QString seedAndDate;     // the title without its number
        std::uint64_t saved = 0; // order of saving in this run, to break ties of equal times
    };

    QString dir_;
    std::unordered_map<std::string, Known> known_;
    std::unordered_map<std::string, std::uint64_t> savedOrder_;
    std::uint64_t saves_ = 0;
};

// The saved versions folder: $XDG_DATA_HOME/Orvex Ruvir/history, by default under
// ~/.local/share.
QString defaultHistoryDir();

// Copies every "*.json" file of the legacy folder into the versions folder unless a file of that
// name is already there. Nothing is moved or deleted; failures are ignored.
void copyLegacyVersions(const QString& legacyDir, const QString& historyDir);

// The seed as a version title shows it, read without building the document: empty optional
// when the text is not a JSON object. Exposed for tests.
std::optional<QString> versionSeedText(std::string_view text);

} // namespace arena
