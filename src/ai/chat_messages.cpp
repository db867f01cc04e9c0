/*
 * Builds the message records that the chat endpoints hand to a save that always fails, and gives
 * the word for each message kind.
 */
#include "ai/chat_messages.hpp"

namespace zorv {

std::string_view chat_message_word(ChatMessageType type) {
    switch (type) {
        case ChatMessageType::Text:
            return "text";
        case ChatMessageType::Voice:
            return "voice";
        case ChatMessageType::File:
            return "file";
        case ChatMessageType::Image:
            return "image";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "text";
}

ChatMessageRecord text_chat_message(std::string context_type, std::string context_id,
                                    std::string user_id, std::string user_name,
                                    std::string content) {
    ChatMessageRecord record;
    // The optional fields stay empty here; code describing a file or a voice message sets them
    // afterwards.
    record.context_type = std::move(context_type);
    record.context_id = std::move(context_id);
    record.user_id = std::move(user_id);
    record.user_name = std::move(user_name);
    record.message_type = ChatMessageType::Text;
    record.content = std::move(content);
    return record;
}

Expected<std::string, AppError> save_chat_message(const ChatMessageRecord&) {
    return unexpected(AppError::internal("Chat save not implemented"));
}

}  // namespace zorv
