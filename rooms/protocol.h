#pragma once

// The room protocol as the server reads and writes it: limits, message texts, name and room code
// clean-up, and reading an input message without trusting any member's type.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace arena::server {

constexpr int kProtocolVersion = 1;
constexpr std::size_t kMaxFrameBytes = 16 * 1024;
constexpr std::size_t kMaxNameLength = 20;
constexpr std::size_t kRoomCodeLength = 6;
constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Texts of the "error" messages; the editor shows them to the user as they are.
namespace message {
constexpr std::string_view unsupportedProtocol = "Unsupported protocol.";
constexpr std::string_view roomNotFound = "Room not found.";
constexpr std::string_view roomFull = "Room is full.";
constexpr std::string_view serverFull = "Server is full.";
constexpr std::string_view tooManyConnections = "Too many connections from your address.";
constexpr std::string_view tooManyRooms = "Too many rooms opened from your address.";
constexpr std::string_view malformed = "Malformed message.";
constexpr std::string_view alreadyJoined = "Already joined.";
constexpr std::string_view joinTimeout = "No join received in time.";
constexpr std::string_view idleTimeout = "Connection idle for too long.";
} // namespace message

// WebSocket close codes the server uses.
namespace closeCode {
constexpr int normal = 1000;
constexpr int policy = 1008;
constexpr int tooBig = 1009;
} // namespace closeCode

// Control characters removed, white space trimmed, at most kMaxNameLength characters (code points),
// "Player" when nothing is left. Bytes that are not valid UTF-8 are dropped.
std::string sanitizeName(std::string_view raw);

// True when text is well-formed UTF-8, as a text frame must be.
bool isValidUtf8(std::string_view text);

// The room code as it is looked up: ASCII letters upper-cased, nothing else changed.
std::string normalizeRoomCode(std::string_view typed);

// True when text is a well-formed room code (six characters of the alphabet).
bool isRoomCode(std::string_view code);

struct JoinRequest {
    std::string name;
    std::string room; // empty: create a room
};

// A join with "protocol" 1, or nothing when the message is not one.
std::optional<JoinRequest> readJoin(const nlohmann::json& message);

// One input message. A member that is missing, of the wrong type or not finite stays unset, so the
// previous value is kept; the numbers are already clamped to their ranges.
struct InputMessage {
    std::optional<double> forward;
    std::optional<double> side;
    std::optional<double> yaw;
    std::optional<double> pitch;
    std::optional<bool> sprint;
    std::optional<bool> fire;
};

InputMessage readInput(const nlohmann::json& message);

// A joined client's message, read in one pass without building a tree (every client sends thirty
// a second): its "op" when that is a string, and the input members as readInput reads them.
// Nothing when the text is not a JSON object. Repeated members count as their last occurrence,
// as in a parsed tree.
struct ClientMessage {
    std::optional<std::string> op;
    InputMessage input;
};

std::optional<ClientMessage> readClientMessage(std::string_view text);

// {"op":"error","message":text}
std::string errorMessage(std::string_view text);

} // namespace arena::server
