// Modal loops on the headless desktop: while a question, a menu or the file dialog
// waits, taps and keys meant for the windows behind it never reach them (nor the
// fallback window); a tap behind brings a question to the front or closes a menu; a
// question asked inside another takes the keys until it is answered; a tool kept on
// top that never takes the focus stays usable.
#include "toolkit_fixture.h"

namespace {

using namespace toolkit;

// A tool like the on-screen keyboard: a frame kept on top whose content grabs the pen.
std::vector<int> tool_events;
int32_t tool_handler(win_event *ev, wmanager *)
{
    if (ev->type == EV_PEN_DOWN || ev->type == EV_PEN_UP)
        tool_events.push_back(ev->type);
    return ev->type == EV_PEN_DOWN || ev->type == EV_PEN_UP ? 1 : 0;
}

class ModalTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        tool_events.clear();
        show_all();
        focus_editor();
        wm()->fallback_win = editor; // as the studio's notes editor: keys nobody took
    }
    window *last_top() { return root->childs[root->childs_num - 1]; }
    static bool is_question(const window *w)
    {
        return w->handler == decorator_handler && w->childs_num && w->childs[0]->handler == dialog_handler;
    }
    int questions()
    {
        int n = 0;
        for (int i = 0; i < root->childs_num; i++)
            n += root->childs[i]->visible && is_question(root->childs[i]) ? 1 : 0;
        return n;
    }
    // Editor events other than focus changes (the modal loops move the focus) and key-ups
    // (the release of the key that answered a question comes after it closed).
    static std::vector<int> editor_input()
    {
        std::vector<int> out;
        for (int type : editor_events)
            if (type != EV_FOCUS_IN && type != EV_FOCUS_OUT && type != EV_KEY_UP)
                out.push_back(type);
        return out;
    }
};

// Taps on the editor behind the question and keys it would take: the question stays,
// nothing reaches the editor, and the answer key decides.
TEST_F(ModalTest, QuestionHoldsTheKeysAndATapBehindIsNotDelivered)
{
    struct answer_case {
        int key;
        int32_t result;
    };
    const answer_case cases[] = {{SYSKEY_ENTER, 1}, {SYSKEY_A + ('y' - 'a'), 1}, {SYSKEY_ESCAPE, 0},
                                 {SYSKEY_A + ('n' - 'a'), 0}};
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.key);
        editor_events.clear();
        bool open_after_taps = false;
        on_step = [&](int step) {
            if (step == 2) {
                tap(300, 440);
                wheel(300, 440, 1);
                key(SYSKEY_A + ('q' - 'a')); // no answer; the fallback would take it
            } else if (step == 8) {
                open_after_taps = questions() == 1;
                key(c.key);
            }
        };
        steps = 0;
        EXPECT_EQ(wm_dialog("Exit to OS?", "Yes", "No", wm()), c.result);
        on_step = nullptr;
        EXPECT_TRUE(open_after_taps);
        EXPECT_EQ(editor_input(), std::vector<int>{});
        EXPECT_EQ(wm()->focus, editor) << "the focus comes back after the answer";
        key(SYSKEY_A);
        run();
        EXPECT_EQ(editor_input(), std::vector<int>{EV_KEY_DOWN}) << "input flows again";
        EXPECT_EQ(questions(), 0);
    }
}

// A window raised over the question (a tool window of the editor) is not served while the
// question waits: a tap on it brings the question back to the front.
TEST_F(ModalTest, TapOnAWindowAboveTheQuestionBringsTheQuestionToTheFront)
{
    window *other = win_create_framed("Other", 200, 150, 240, 180, 0xFFFF, root, editor_handler, 0, wm());
    ASSERT_NE(other, nullptr);
    show_all();
    window *question = nullptr;
    on_step = [&](int step) {
        if (step == 1) {
            question = last_top();
            // Something raises the other window over the question.
            win_detach(root, other, wm());
            win_attach(root, other, wm());
            wm_update_regions(wm());
            win_redraw(root, wm());
            tap(320, 240); // inside both
        } else if (step == 6) {
            EXPECT_EQ(last_top(), question);
            EXPECT_EQ(wm_window_at(320, 240, wm())->parent, question) << "the question is what the pen meets now";
            key(SYSKEY_ENTER);
        }
    };
    EXPECT_EQ(wm_dialog("Overwrite?", "Yes", "No", wm()), 1);
    EXPECT_EQ(editor_input(), std::vector<int>{}) << "the other window's content took nothing";
}

// Menus: Escape closes the menu only; keys go neither to the editor nor to the fallback;
// a tool kept on top (the on-screen keyboard) still takes the pen.
TEST_F(ModalTest, MenuTakesEscapeAndKeepsOtherKeysFromTheWindowsBehind)
{
    window *tool_frame = win_create_framed("Keys", 10, 300, 200, 60, 0xFFFF, root, tool_handler, 0, wm());
    ASSERT_NE(tool_frame, nullptr);
    tool_frame->flags |= WF_ON_TOP;
    tool_frame->childs[0]->flags |= WF_GRAB_PEN;
    show_all();
    focus_editor();
    const int tx = tool_frame->childs[0]->screen_x + 10, ty = tool_frame->childs[0]->screen_y + 10;
    on_step = [&](int step) {
        if (step == 2) {
            key(SYSKEY_A + ('w' - 'a'));
            tap(tx, ty);
        } else if (step == 6) {
            key(SYSKEY_ESCAPE);
        }
    };
    EXPECT_EQ(wm_popup_menu("Main menu", "New song\nLoad song", 0, 400, 20, wm()->menu_color, wm()), -1);
    EXPECT_EQ(editor_input(), std::vector<int>{});
    EXPECT_EQ(tool_events, (std::vector<int>{EV_PEN_DOWN, EV_PEN_UP}));
    EXPECT_EQ(wm()->focus, editor);
    EXPECT_EQ(wm_modal_window(wm()), nullptr);
}

// The file dialog keeps the keys and the pen inside it: a tap on the editor and keys typed
// after it go to the dialog, whose list answers the cursor key and Escape.
TEST_F(ModalTest, FileDialogKeepsTheKeysAfterATapBehindIt)
{
    window *list = nullptr;
    int selected_after_down = -2;
    on_step = [&](int step) {
        if (step == 2) {
            window *frame = last_top();
            ASSERT_EQ(frame->childs_num, 1);
            list = static_cast<files_data *>(frame->childs[0]->data)->file_list;
            tap(300, 470);
            key(SYSKEY_DOWN);
            key(SYSKEY_A + ('z' - 'a'));
        } else if (step == 8) {
            selected_after_down = list_get_items(list)->selected;
            EXPECT_EQ(wm()->focus, list);
            key(SYSKEY_ESCAPE);
        }
    };
    EXPECT_EQ(wm_file_dialog("Load song", "kvarel", nullptr, wm()), nullptr);
    EXPECT_GE(selected_after_down, 0) << "Down reached the list";
    EXPECT_EQ(editor_input(), std::vector<int>{});
}

// A question the waiting dialog asks itself takes the keys and the pen until it is
// answered, then the first dialog has them again; questions never pile up from taps.
TEST_F(ModalTest, NestedQuestionAskedByADialogWorksAndQuestionsDoNotStack)
{
    std::vector<int32_t> answers;
    int most_questions = 0;
    on_step = [&](int step) {
        most_questions = std::max(most_questions, questions());
        if (step == 2) {
            // The outer question asks an inner one (as Save asks "Overwrite?").
            // Queued for the inner question: a tap on the outer one, then Escape (No).
            window *outer = last_top();
            outer->x = 0; // beside the inner one, which opens centred over it
            wm_update_regions(wm());
            win_redraw(root, wm());
            tap(outer->childs[0]->screen_x + 10, outer->childs[0]->screen_y + 10);
            key(SYSKEY_ESCAPE);
            answers.push_back(wm_dialog("Overwrite demo.kvarel?", "Yes", "No", wm()));
            key(SYSKEY_ENTER); // for the outer question
        }
    };
    answers.push_back(wm_dialog("Save?", "Yes", "No", wm()));
    EXPECT_EQ(answers, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(most_questions, 2);
    EXPECT_EQ(editor_input(), std::vector<int>{});
    EXPECT_EQ(questions(), 0);
}

} // namespace
