/*
 * Closes an editing session by flushing repeatedly, and ends it only after a flush during which
 * the generation did not move.
 */
#include "app/NotesDayEditor.hpp"

namespace quenly {

platform::runtime::Task<bool> NotesDayEditor::closeSession(std::shared_ptr<NotesDayEditor> editor,
                                                           DailyNotesStore& store) {
    const auto token = editor->token();
    if (!token) co_return true;
    auto generation = editor->generation();
    for (;;) {
        const bool written = co_await editor->flush(store);
        // If the session changed meanwhile, the result is true when none is open and false when a
        // newer one began.
        if (editor->token() != token) co_return !editor->token();
        if (!written) co_return false;
        if (editor->generation() == generation) {
            editor->end();
            co_return true;
        }
        generation = editor->generation();
    }
}

}  // namespace quenly
