// Runs a session of edits through the core as the window hands them to it, and writes what
// the window must then show: the plan of pointer actions in the grid's pixels and the grid's
// raster after opening the pattern and after the session. Saves go to the files the window
// saves, in copies of their own: PATTERN and the patterns opened later lie in a folder that
// the core's session has to itself.
//
//   win32_reference SESSION PATTERN PLAN OPENED.ppm FINAL.ppm

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "NumericFilter.h"
#include "Panels.h"
#include "PatternState.h"
#include "RepeatDlg.h"
#include "ViewHost.h"

// After the core: windows.h has a macro that would rewrite a name in it.
#include <windows.h>

namespace brevanta {
namespace {

// Answers the view's menus and the repeat dialog as the session's next step says.
class ScriptedHost : public NullViewHost {
  public:
    int m_menuItem = 0;        // 1-based item of the next menu, 0 for none
    std::string m_dialogText;  // what is typed into the repeat dialog
    bool m_failed = false;
    bool m_redrawPending = false;

    // The window repaints all of the grid before it handles its next input.
    void InvalidateView() override { m_redrawPending = true; }
    void RedrawIfPending(CBrevantaView& view) {
        if (m_redrawPending) {
            m_redrawPending = false;
            view.OnDraw();
        }
    }

    int TrackPopupMenu(const std::vector<MenuItem>& items, Point, MenuCorner) override {
        if (m_menuItem < 1 || m_menuItem > static_cast<int>(items.size())) {
            std::cerr << "the session asks for menu item " << m_menuItem << " of " << items.size()
                      << '\n';
            m_failed = true;
            return 0;
        }
        const int command = items[m_menuItem - 1].command;
        m_menuItem = 0;
        return command;
    }

    void RunRepeatDialog(CRepeatDlg& dialog) override {
        // The count box shows the last count, all of it selected: typing replaces it.
        class Box : public NumericEditBox {
          public:
            std::string m_text;
            std::string Text() const override { return m_text; }
            void SetTextCaretAtEnd(const std::string& text) override { m_text = text; }
        } box;
        box.m_text = dialog.OnInitDialog();
        dialog.OnEditChange(box);
        for (std::size_t i = 0; i < m_dialogText.size(); ++i) {
            box.m_text = (i == 0 ? std::string() : box.m_text) + m_dialogText[i];
            dialog.OnEditChange(box);
        }
        if (!dialog.OnOK(box.m_text)) {
            std::cerr << "the repeat dialog refused \"" << box.m_text << "\"\n";
            m_failed = true;
            dialog.OnCancel();
        }
    }
};

// The core takes paths as UTF-8.
std::filesystem::path Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool WritePpm(const Raster& raster, int width, const std::string& path) {
    std::ofstream out(Path(path), std::ios::binary);
    out << "P6\n" << width << ' ' << raster.Height() << "\n255\n";
    for (int y = 0; y < raster.Height(); ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = raster.Pixel(x, y);
            out.put(static_cast<char>((p >> 16) & 0xFF));
            out.put(static_cast<char>((p >> 8) & 0xFF));
            out.put(static_cast<char>(p & 0xFF));
        }
    }
    return static_cast<bool>(out);
}

int Run(const std::vector<std::string>& argv) {
    const auto argc = static_cast<int>(argv.size());
    if (argc != 6) {
        std::cerr << "usage: win32_reference SESSION PATTERN PLAN OPENED.ppm FINAL.ppm\n";
        return 2;
    }
    std::ifstream session(Path(argv[1]));
    std::ofstream plan(Path(argv[3]));
    if (!session || !plan) {
        std::cerr << "cannot read the session or write the plan\n";
        return 2;
    }

    // As the window starts: the view, the panels, then the pattern from the command line.
    CBrevantaDoc doc;
    ScriptedHost host;
    CBrevantaView view(doc, host, nullptr);
    view.SetClientSize(kGridRasterWidth, kGridRasterHeight);
    PanelState panels = CreatePanels(doc);
    const FileResult opened = doc.OnOpenDocument(argv[2]);
    if (!opened.ok) {
        std::cerr << opened.message << '\n';
        return 1;
    }
    UpdateBarsFromDocument(panels, doc);
    host.m_redrawPending = false;
    // The window starts with the keyboard on the grid.
    view.SetFocusVisible(true);
    view.OnDraw();
    // The grid shows all 28 columns' worth of raster whatever the bar length.
    if (!WritePpm(view.GetRaster(), kGridRasterWidth, argv[4])) {
        return 1;
    }

    std::vector<PatternState> undo;
    PatternState current = CapturePattern(doc);
    const auto commit = [&] {
        PatternState after = CapturePattern(doc);
        if (!after.SavesLike(current)) {
            undo.push_back(current);
        }
        current = std::move(after);
    };

    std::string line;
    while (std::getline(session, line)) {
        std::istringstream words(line);
        std::string action;
        if (!(words >> action) || action[0] == '#') {
            continue;
        }
        host.RedrawIfPending(view);
        if (action == "box") {
            int column = 0;
            int row = 0;
            words >> column >> row;
            const Point p = CBrevantaView::CellCentre(column, row);
            plan << "left " << p.x << ' ' << p.y << '\n';
            view.OnMouseMove(p);
            view.SetFocusVisible(true);  // the click gives the grid the focus
            if (view.HitTestBarLine(p.x, p.y) < 0) {
                view.FocusAt(p);
            }
            view.OnLButtonUp(p);
            commit();
        } else if (action == "menu" || action == "menu-dialog") {
            std::string kind;
            int column = 0;
            int row = 0;
            words >> kind >> column >> row >> host.m_menuItem;
            if (action == "menu-dialog") {
                words >> host.m_dialogText;
            }
            Point p = CBrevantaView::CellCentre(column, row);
            if (kind == "line") {
                p.x = kCell * column;
                if (view.HitTestBarLine(p.x, p.y) < 0) {
                    std::cerr << "no bar line at the right of column " << column << '\n';
                    return 1;
                }
            }
            plan << "right " << p.x << ' ' << p.y << ' ' << host.m_menuItem;
            if (action == "menu-dialog") {
                plan << ' ' << host.m_dialogText;
            }
            plan << '\n';
            view.OnMouseMove(p);
            view.SetFocusVisible(true);
            view.OnContextMenu(p);
            commit();
        } else if (action == "key") {
            std::string name;
            words >> name;
            struct Key {
                const char* name;
                GridKey key;
            };
            static constexpr Key kKeys[] = {{"Left", GridKey::Left},   {"Right", GridKey::Right},
                                            {"Up", GridKey::Up},       {"Down", GridKey::Down},
                                            {"Home", GridKey::Home},   {"End", GridKey::End},
                                            {"space", GridKey::Toggle}};
            bool known = false;
            for (const Key& key : kKeys) {
                if (name == key.name) {
                    plan << "key " << name << '\n';
                    view.OnKeyDown(key.key);
                    known = true;
                }
            }
            if (!known) {
                std::cerr << "unknown key: " << name << '\n';
                return 2;
            }
            commit();
        } else if (action == "tab" || action == "backtab") {
            // Tab or Shift+Tab pressed a number of times, and the control that must have the
            // keyboard then: the grid shows its focus cell only while it has it.
            int count = 0;
            std::string focus;
            words >> count >> focus;
            plan << action << ' ' << count << ' ' << focus << '\n';
            view.SetFocusVisible(focus == "BrevantaGrid:0");
        } else if (action == "accessible" || action == "accessible-toggle") {
            // What a screen reader hears of the focus cell: the grid's number of cells, then
            // the cell's state and name; and the cell's default action run, Toggle.
            const int row = view.FocusRow();
            const int column = view.FocusColumn();
            plan << action << ' ' << 16 * doc.UsedColumns() << ' '
                 << (doc.Box(row, column) == 1 ? "checked " : "clear ")
                 << view.CellName(column, row) << '\n';
            if (action == "accessible-toggle") {
                view.OnKeyDown(GridKey::Toggle);
                commit();
            }
        } else if (action == "rescale") {
            // The window drawn at another DPI and back: the pattern stays as it is.
            std::string factor;
            words >> factor;
            plan << "rescale " << factor << '\n';
        } else if (action == "print") {
            // The page holds the used columns of the raster, all its rows.
            plan << "print " << kCell * doc.UsedColumns() + 2 << ' ' << kGridRasterHeight << '\n';
        } else if (action == "tempo") {
            // Typed over the whole text of the tempo box, which takes the focus from the grid.
            std::string text;
            words >> text;
            plan << "tempo " << text << '\n';
            view.SetFocusVisible(false);
            for (std::size_t i = 0; i < text.size(); ++i) {
                OnTempoTextEdited(panels.transport, doc,
                                  (i == 0 ? std::string() : panels.transport.tempoText) + text[i]);
            }
            commit();
        } else if (action == "instrument") {
            // An entry picked from a slot's selector beside one strip, which takes the focus.
            int slot = 0;
            std::string side;
            int entry = 0;
            words >> slot >> side >> entry;
            plan << "instrument " << slot << ' ' << side << ' ' << entry << '\n';
            view.SetFocusVisible(false);
            OnInstrumentSelected(panels.instruments, doc, slot,
                                 side == "lower" ? Side::Lower : Side::Upper, entry);
            commit();
        } else if (action == "undo") {
            plan << "undo\n";
            if (!undo.empty()) {
                RestorePattern(doc, undo.back());
                current = undo.back();
                undo.pop_back();
                UpdateBarsFromDocument(panels, doc);
                view.OnPatternReplaced();
            }
        } else if (action == "handover") {
            // A second start with this file, from the pattern's folder, hands it to the window.
            std::string name;
            words >> name;
            const std::u8string full = (Path(argv[2]).parent_path() / Path(name)).u8string();
            const std::string path(full.begin(), full.end());
            plan << "handover " << name << '\n';
            if (!doc.OnOpenDocument(path).ok) {
                std::cerr << "cannot open " << path << '\n';
                return 1;
            }
            UpdateBarsFromDocument(panels, doc);
            host.InvalidateView();
        } else if (action == "open" || action == "drop") {
            // File Open with the file's name typed in, or the file dropped on the window; a
            // modified pattern is asked about and saved or not as the answer says.
            std::string name;
            std::string answer;
            words >> name >> answer;
            const std::u8string full = (Path(argv[2]).parent_path() / Path(name)).u8string();
            const std::string path(full.begin(), full.end());
            plan << action << ' ' << name << ' ' << (doc.IsModified() ? answer : "-") << '\n';
            if (doc.IsModified() && answer == "yes" && !doc.OnSaveDocument(doc.GetPathName()).ok) {
                return 1;
            }
            if (!doc.OnOpenDocument(path).ok) {
                std::cerr << "cannot open " << path << '\n';
                return 1;
            }
            UpdateBarsFromDocument(panels, doc);
            host.InvalidateView();
            undo.clear();
            current = CapturePattern(doc);
        } else if (action == "close") {
            // The window closes at the end; a changed pattern is asked about first.
            std::string answer;
            words >> answer;
            plan << "close " << (doc.IsModified() ? answer : "-") << '\n';
            if (doc.IsModified() && answer == "yes" && !doc.OnSaveDocument(doc.GetPathName()).ok) {
                return 1;
            }
        } else if (action == "save") {
            plan << "save\n";
            const FileResult saved = doc.OnSaveDocument(doc.GetPathName());
            if (!saved.ok) {
                std::cerr << saved.message << '\n';
                return 1;
            }
        } else {
            std::cerr << "unknown step: " << line << '\n';
            return 2;
        }
        if (host.m_failed) {
            return 1;
        }
    }
    host.RedrawIfPending(view);
    return WritePpm(view.GetRaster(), kGridRasterWidth, argv[5]) ? 0 : 1;
}

}  // namespace
}  // namespace brevanta

// Wide arguments: the pattern's path may be any name Windows allows.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(brevanta::Utf8(argv[i]));
    }
    return brevanta::Run(arguments);
}
