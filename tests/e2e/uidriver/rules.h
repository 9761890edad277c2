// Answering dialogs: the script's rules matched against snapshots and their actions carried out
// by posted or bounded messages, so that the driver never blocks on the program.
#pragma once

#include "tests/e2e/uidriver/dialogs.h"
#include "tests/e2e/uidriver/script.h"

// Takes the rules of `script`; a screenshot request "name" is acknowledged by the harness with
// the file `<logPath>.<name>.done`.
void InitRules(const Script &script, const std::wstring &logPath);

// Looks at one snapshot: goes on with a paused action sequence when its dialog is answerable
// again, or fires, for each answerable dialog, the first unspent rule that matches it.  A
// dialog is answerable when it is enabled, visible (unless the rule allows hidden ones), every
// control the rule acts on is present, visible and enabled, its state has stayed the same for
// the script's settle time, and it has changed since the driver last acted on it (or, for a rule
// marked "again", has been disabled by a box of its own since then).
void AnswerDialogs(const std::vector<DialogState> &dialogs);

// Forgets what the driver knew about a dialog that has gone (its handle may be reused).
void ForgetDialog(HWND dialog);
