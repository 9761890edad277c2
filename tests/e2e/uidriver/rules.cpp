// Rule matching and the actions of the UI driver.
#include "tests/e2e/uidriver/rules.h"

#include "tests/e2e/uidriver/json.h"

#include <shlobj.h>

#include <map>

namespace {

// Longest time the driver waits for the harness to take a requested screenshot.
constexpr unsigned ShotTimeoutMs = 10000;
// Longest time the driver waits for a program started by `exec`; it is killed after that.
constexpr DWORD ExecTimeoutMs = 30000;

// State of the rule engine.
struct RulesState {
    const Script *script = nullptr;        // the rules, in priority order
    std::wstring logPath;                  // base of the screenshot acknowledgement files
    std::vector<bool> spent;               // per rule: a once-only rule has fired
    std::map<HWND, std::string> actedOn;   // dialog -> its state right after the last action
    std::map<HWND, std::string> lastState; // dialog -> its state in the previous snapshot
    std::map<HWND, unsigned> stableSince;  // dialog -> ElapsedMs when that state was first seen
    std::map<HWND, bool> disabledSince;    // dialog -> seen disabled since the last action
    bool paused = false;                   // an action sequence waits (wait or shot)
    size_t pausedRule = 0;                 // index of the rule whose sequence waits
    size_t nextAction = 0;                 // index of the action to run when it goes on
    HWND pausedDialog = nullptr;           // the dialog the sequence acts on
    unsigned resumeAt = 0;                 // ElapsedMs at which a wait ends
    std::wstring shotAck;                  // acknowledgement file of a pending shot, or empty
};

RulesState Rules;

std::wstring WithoutAmpersands(const std::wstring &label) {
    std::wstring out;
    for (wchar_t c : label)
        if (c != L'&') out += c;
    return out;
}

bool TextMatches(const std::wstring &text, const Condition &c) {
    return c.op == MatchOp::Equals ? text == c.value : text.find(c.value) != std::wstring::npos;
}

bool ClassNamed(const ControlState &c, const wchar_t *name) {
    return lstrcmpiW(c.className.c_str(), name) == 0;
}

bool ConditionHolds(const DialogState &d, const Condition &c) {
    if (c.field == MatchField::Caption) return TextMatches(d.caption, c);
    for (const ControlState &control : d.controls) {
        switch (c.field) {
        case MatchField::Text:
            if (ClassNamed(control, L"Static") && TextMatches(control.text, c)) return true;
            break;
        case MatchField::Button:
            if (ClassNamed(control, L"Button") && TextMatches(control.text, c)) return true;
            break;
        case MatchField::HasId:
            if (control.id == c.controlId) return true;
            break;
        case MatchField::Enabled:
            if (control.id == c.controlId && control.enabled) return true;
            break;
        case MatchField::Caption:
            break;
        }
    }
    return false;
}

// The control an action works on: by id, or a button by its label (exactly, else with the
// mnemonic ampersands ignored on both sides).  Null when there is none.
const ControlState *ActionTarget(const DialogState &d, const Action &a) {
    if (a.controlId >= 0) {
        for (const ControlState &c : d.controls)
            if (c.id == a.controlId) return &c;
        return nullptr;
    }
    for (const ControlState &c : d.controls)
        if (ClassNamed(c, L"Button") && c.text == a.label) return &c;
    std::wstring bare = WithoutAmpersands(a.label);
    for (const ControlState &c : d.controls)
        if (ClassNamed(c, L"Button") && WithoutAmpersands(c.text) == bare) return &c;
    return nullptr;
}

bool NeedsTarget(const Action &a) {
    return a.kind == ActionKind::Press || a.kind == ActionKind::SetText ||
           a.kind == ActionKind::Check || a.kind == ActionKind::Uncheck;
}

// True when actions[from..] can act on `d` now: the dialog takes input and every target up to
// the next pause is there and usable, as it would have to be for a person.
bool Answerable(const DialogState &d, const Rule &rule, size_t from) {
    if (!d.enabled || (!d.visible && !rule.allowHidden)) return false;
    for (size_t i = from; i < rule.actions.size(); ++i) {
        const Action &a = rule.actions[i];
        if (a.kind == ActionKind::Wait || a.kind == ActionKind::Shot) break;
        if (!NeedsTarget(a)) continue;
        const ControlState *target = ActionTarget(d, a);
        if (!target || !target->visible || !target->enabled) return false;
    }
    return true;
}

bool Matches(const DialogState &d, const Rule &rule) {
    for (const Condition &c : rule.conditions)
        if (!ConditionHolds(d, c)) return false;
    return Answerable(d, rule, 0);
}

const char *ActionName(ActionKind kind) {
    switch (kind) {
    case ActionKind::Press:
        return "press";
    case ActionKind::SetText:
        return "set";
    case ActionKind::Check:
        return "check";
    case ActionKind::Uncheck:
        return "uncheck";
    case ActionKind::Close:
        return "close";
    case ActionKind::Post:
        return "post";
    case ActionKind::Wait:
        return "wait";
    case ActionKind::Shot:
        return "shot";
    case ActionKind::Exec:
        return "exec";
    case ActionKind::Select:
        return "select";
    }
    return "?";
}

void LogAction(const Rule &rule, const DialogState &d, const Action &a, const ControlState *target,
               bool ok) {
    std::string fields = ",\"rule\":" + std::to_string(rule.line) +
                         ",\"hwnd\":" + JsonHandle(d.window) + ",\"action\":\"" +
                         ActionName(a.kind) + "\"";
    if (target) fields += ",\"id\":" + std::to_string(target->id);
    if (target && a.kind == ActionKind::Press) fields += ",\"label\":" + JsonString(target->text);
    if (a.kind == ActionKind::SetText || a.kind == ActionKind::Shot || a.kind == ActionKind::Exec ||
        a.kind == ActionKind::Select)
        fields += ",\"text\":" + JsonString(a.text);
    if (a.kind == ActionKind::Wait) fields += ",\"ms\":" + std::to_string(a.waitMs);
    if (a.kind == ActionKind::Post)
        fields +=
            ",\"message\":" + std::to_string(a.message) + ",\"wParam\":" + std::to_string(a.wParam);
    fields += std::string(",\"ok\":") + (ok ? "true" : "false");
    LogEvent("action", fields);
}

// Posts the click notification a button sends its dialog when a person clicks it.
bool PostClick(const DialogState &d, const ControlState &target) {
    return PostMessageW(d.window, WM_COMMAND, MAKEWPARAM(target.id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(target.window)) != FALSE;
}

// Runs `commandLine` (outside the program's job: the driver itself is in none) and waits for it;
// true when it ran and exited with code 0.  One that outlasts ExecTimeoutMs is killed.
bool RunAndWait(const std::wstring &commandLine) {
    std::wstring line = commandLine; // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, ExecTimeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    else
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// Bound on a folder selection: the browser opens every level of its tree down to the folder
// before it answers, which on a loaded machine takes far longer than a plain message.
constexpr UINT SelectTimeoutMs = 10000;

// Has the folder browser `d` select `folder`: BFFM_SETSELECTIONW with the path, which the
// browser reads in its own process, so it is written into that process's memory for the call.
// A copy whose call timed out is left to the browser's process, which may still be reading it.
bool SelectFolder(const DialogState &d, const std::wstring &folder) {
    DWORD pid = 0;
    GetWindowThreadProcessId(d.window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return false;
    size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
    void *copy = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD_PTR result = 0;
    bool ok = copy && WriteProcessMemory(process, copy, folder.c_str(), bytes, nullptr) &&
              SendBounded(d.window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(copy),
                          result, SelectTimeoutMs);
    if (copy && ok) VirtualFreeEx(process, copy, 0, MEM_RELEASE);
    CloseHandle(process);
    return ok;
}

// Carries out one action that does not pause.
void RunAction(const Rule &rule, const DialogState &d, const Action &a) {
    const ControlState *target = NeedsTarget(a) ? ActionTarget(d, a) : nullptr;
    bool ok = false;
    DWORD_PTR result = 0;
    switch (a.kind) {
    case ActionKind::Press:
        ok = target && PostClick(d, *target);
        break;
    case ActionKind::SetText:
        ok = target && SendBounded(target->window, WM_SETTEXT, 0,
                                   reinterpret_cast<LPARAM>(a.text.c_str()), result);
        break;
    case ActionKind::Check:
    case ActionKind::Uncheck: {
        int wanted = a.kind == ActionKind::Check ? BST_CHECKED : BST_UNCHECKED;
        ok = target != nullptr;
        if (ok && target->checked != wanted)
            ok = SendBounded(target->window, BM_SETCHECK, static_cast<WPARAM>(wanted), 0, result) &&
                 PostClick(d, *target);
        break;
    }
    case ActionKind::Close:
        ok = PostMessageW(d.window, WM_CLOSE, 0, 0) != FALSE;
        break;
    case ActionKind::Post:
        ok = PostMessageW(d.window, a.message, a.wParam, 0) != FALSE;
        break;
    case ActionKind::Exec:
        ok = RunAndWait(a.text);
        break;
    case ActionKind::Select:
        ok = SelectFolder(d, a.text);
        break;
    case ActionKind::Wait:
    case ActionKind::Shot:
        break;
    }
    LogAction(rule, d, a, target, ok);
}

// Runs the actions of rule `ruleIndex` on `d` from `from` until the end or a pause.
void RunSequence(size_t ruleIndex, const DialogState &d, size_t from) {
    const Rule &rule = Rules.script->rules[ruleIndex];
    Rules.paused = false;
    for (size_t i = from; i < rule.actions.size(); ++i) {
        const Action &a = rule.actions[i];
        if (a.kind == ActionKind::Wait || a.kind == ActionKind::Shot) {
            Rules.paused = true;
            Rules.pausedRule = ruleIndex;
            Rules.nextAction = i + 1;
            Rules.pausedDialog = d.window;
            if (a.kind == ActionKind::Wait) {
                Rules.resumeAt = ElapsedMs() + a.waitMs;
                Rules.shotAck.clear();
            } else {
                Rules.resumeAt = ElapsedMs() + ShotTimeoutMs;
                Rules.shotAck = Rules.logPath + L"." + a.text + L".done";
                DeleteFileW(Rules.shotAck.c_str());
            }
            LogAction(rule, d, a, nullptr, true);
            break;
        }
        RunAction(rule, d, a);
    }
    DialogState now;
    Rules.actedOn[d.window] = ReadDialog(d.window, now) ? DialogJson(now) : DialogJson(d);
    Rules.disabledSince[d.window] = false;
}

const DialogState *FindDialog(const std::vector<DialogState> &dialogs, HWND window) {
    for (const DialogState &d : dialogs)
        if (d.window == window) return &d;
    return nullptr;
}

// Goes on with the paused sequence when its pause is over; true while it still holds the
// driver's attention (no other rule may fire meanwhile).
bool ContinuePaused(const std::vector<DialogState> &dialogs) {
    const Rule &rule = Rules.script->rules[Rules.pausedRule];
    if (!Rules.shotAck.empty()) {
        bool acknowledged = GetFileAttributesW(Rules.shotAck.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!acknowledged && ElapsedMs() < Rules.resumeAt) return true;
        if (!acknowledged) LogEvent("shot-timeout", ",\"rule\":" + std::to_string(rule.line));
        Rules.shotAck.clear();
        Rules.resumeAt = 0;
    }
    if (ElapsedMs() < Rules.resumeAt) return true;
    const DialogState *d = FindDialog(dialogs, Rules.pausedDialog);
    if (!d) {
        LogEvent("abandoned", ",\"rule\":" + std::to_string(rule.line) +
                                  ",\"hwnd\":" + JsonHandle(Rules.pausedDialog));
        Rules.paused = false;
        return false;
    }
    if (!Answerable(*d, rule, Rules.nextAction)) return true;
    RunSequence(Rules.pausedRule, *d, Rules.nextAction);
    return Rules.paused;
}

// True when `d` has looked the same for the settle time; notes a change otherwise.
bool Settled(const DialogState &d, const std::string &json) {
    auto last = Rules.lastState.find(d.window);
    if (last == Rules.lastState.end() || last->second != json) {
        Rules.lastState[d.window] = json;
        Rules.stableSince[d.window] = ElapsedMs();
    }
    return ElapsedMs() - Rules.stableSince[d.window] >= Rules.script->settleMs;
}

} // namespace

void InitRules(const Script &script, const std::wstring &logPath) {
    Rules.script = &script;
    Rules.logPath = logPath;
    Rules.spent.assign(script.rules.size(), false);
}

void AnswerDialogs(const std::vector<DialogState> &dialogs) {
    std::vector<bool> settled;
    for (const DialogState &d : dialogs) {
        settled.push_back(Settled(d, DialogJson(d)));
        if (!d.enabled && Rules.actedOn.count(d.window)) Rules.disabledSince[d.window] = true;
    }
    if (Rules.paused && ContinuePaused(dialogs)) return;
    for (size_t k = 0; k < dialogs.size(); ++k) {
        const DialogState &d = dialogs[k];
        if (!settled[k]) continue;
        auto acted = Rules.actedOn.find(d.window);
        bool unchanged = acted != Rules.actedOn.end() && acted->second == Rules.lastState[d.window];
        for (size_t i = 0; i < Rules.script->rules.size(); ++i) {
            const Rule &rule = Rules.script->rules[i];
            if (unchanged && !(rule.again && Rules.disabledSince[d.window])) continue;
            if (Rules.spent[i] || !Matches(d, rule)) continue;
            if (!rule.repeatable) Rules.spent[i] = true;
            RunSequence(i, d, 0);
            break;
        }
        if (Rules.paused) return;
    }
}

void ForgetDialog(HWND dialog) {
    Rules.actedOn.erase(dialog);
    Rules.lastState.erase(dialog);
    Rules.stableSince.erase(dialog);
    Rules.disabledSince.erase(dialog);
}
