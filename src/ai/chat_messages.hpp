#pragma once
// The chat message record that the chat endpoints build for the chat message
// store. There is no such store: saving always fails, and the endpoints turn
// that failure into their answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/expected.hpp"

namespace zorv {

enum class ChatMessageType { Text, Voice, File, Image };

// "text", "voice", "file", "image"
std::string_view chat_message_word(ChatMessageType type);

struct ChatMessageRecord {
    std::string id;  // given by a store; empty in every record built here
    std::string context_type;
    std::string context_id;
    std::string user_id;
    std::string user_name;
    ChatMessageType message_type = ChatMessageType::Text;
    std::string content;
    std::optional<std::string> transcription;
    std::optional<std::string> file_name;
    std::optional<std::string> file_path;
    std::optional<std::string> mime_type;
    std::optional<std::uint64_t> file_size;
    std::string timestamp;  // given by a store; empty in every record built here
};

ChatMessageRecord text_chat_message(std::string context_type, std::string context_id,
                                    std::string user_id, std::string user_name,
                                    std::string content);

// Stores nothing: always AppError Internal "Chat save not implemented".
Expected<std::string, AppError> save_chat_message(const ChatMessageRecord& record);

}  // namespace zorv
