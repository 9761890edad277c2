// The UI driver's script: what to start, how long to let it run, and the rules that answer the
// dialogs it shows.  One directive or rule per line, UTF-8; "#" starts a comment line.
//
//   run <command line>       the exact command line, taken verbatim to the end of the line
//   dir <folder>             current folder of the started program (default: the driver's)
//   env NAME=VALUE           an environment variable of the started program (repeatable)
//   timeout <ms>             kill the whole process tree after this long (default 30000)
//   linger <ms>              after the program ends, how long its children may go on (5000)
//   poll <ms>                interval between two looks at the windows (default 20)
//   settle <ms>              a dialog is answered only after its state has stayed the same
//                            this long (default 100), so that a dialog caught between two
//                            steps of the program (a text set, the box not yet open) waits
//   on [repeat] <condition>... <action>...
//
// Conditions (all must hold): caption="x" or caption~="x" (the dialog's caption equals or
// contains x), text="x" or text~="x" (some static control's text), button="x" or button~="x"
// (some button's label), has=<id> (a control with that id exists), enabled=<id> (that control
// exists and is enabled), hidden (the rule may act on a dialog that is not visible; without it
// only visible dialogs are answered), again (the rule may act on a dialog that looks as it did
// right after the driver's last action on it, once a box of its own has disabled it since: a
// person pressed Help, answered the box and goes on with the same dialog).
// Actions, run in order: press "label" | press <id>, set <id> "text", check <id>,
// uncheck <id>, close, post <message> <wParam> (posts that message to the dialog, lParam 0: a
// request such as WM_SYSCOMMAND that no button makes), select "folder" (a folder browser selects
// that folder, as a person would by clicking through its tree), wait <ms>, shot "name",
// exec "command line" (runs a program outside the program's job, for example one that changes
// the disk in a drive, and waits for its end: ok when it exits with code 0 within ExecTimeoutMs;
// windows are not recorded meanwhile).
// Strings are double-quoted; \" \\ \n \r \t are their escapes.
#pragma once

#include <string>
#include <vector>

// How a condition compares its value with the window's text.
enum class MatchOp {
    Equals,   // the whole text equals the value
    Contains, // the value occurs in the text
};

// What a condition looks at.
enum class MatchField {
    Caption, // the dialog's own caption
    Text,    // any static control's text
    Button,  // any button's label
    HasId,   // presence of a control id
    Enabled, // presence of an enabled control with that id
};

// One condition of a rule.
struct Condition {
    MatchField field;   // what is compared
    MatchOp op;         // how it is compared (unused for HasId and Enabled)
    std::wstring value; // the text compared with
    int controlId;      // the id for HasId and Enabled, else 0
};

// What an action does to the dialog.
enum class ActionKind {
    Press,   // post BN_CLICKED for a button, found by label or id
    SetText, // WM_SETTEXT on a control
    Check,   // tick a check box (BM_SETCHECK, then BN_CLICKED when it changed)
    Uncheck, // clear a check box
    Close,   // post WM_CLOSE to the dialog
    Post,    // post a given message and wParam to the dialog
    Wait,    // let time pass before the next action; windows keep being recorded
    Shot,    // ask the harness for a screenshot and wait until it says it is done
    Exec,    // run a program of the test's own and wait for its end
    Select,  // have a folder browser select a folder
};

// One action of a rule.
struct Action {
    ActionKind kind;    // what to do
    int controlId;      // the target control's id, or -1 when it is found by `label`
    std::wstring label; // the target button's label when controlId is -1
    std::wstring text;  // the text for SetText, the name for Shot, the command line for Exec,
                        // the folder for Select
    unsigned waitMs;    // the delay for Wait
    unsigned message;   // the message for Post
    unsigned wParam;    // its wParam
};

// One rule: when all conditions hold for an answerable dialog, the actions run.
struct Rule {
    int line;                          // line number in the script, for the log
    bool repeatable;                   // may fire more than once
    bool allowHidden;                  // may act on a dialog that is not visible
    bool again;                        // may act again after a box of its own, see above
    std::vector<Condition> conditions; // all must hold
    std::vector<Action> actions;       // run in order
};

// A whole script.
struct Script {
    std::wstring commandLine;              // passed unchanged to CreateProcessW
    std::wstring directory;                // current folder for the program; empty: the driver's
    std::vector<std::wstring> environment; // "NAME=VALUE" set for the program over the driver's
    unsigned timeoutMs = 30000;            // from the start to the kill of everything left
    unsigned lingerMs = 5000; // from the program's end to the kill of its remaining children
    unsigned pollMs = 20;     // between two snapshots of the windows
    unsigned settleMs = 100;  // how long a dialog's state must stay unchanged to be answered
    std::vector<Rule> rules;  // in the order of the file: earlier rules are tried first
};

// Parses the UTF-8 text of a script.  False with a message naming the line on a syntax error
// or when no `run` line was given.
bool ParseScript(const std::string &text, Script &script, std::string &error);

// Converts between UTF-8 and UTF-16 (invalid input is replaced, never refused).
std::wstring WideFromUtf8(const std::string &text);
std::string Utf8FromWide(const std::wstring &text);
