/*
 * Puts a language file's texts and font onto a window's widgets, menus and actions. LoadLanguage
 * sets the font on the window first, then visits its named descendants and looks up keys made of
 * the object name plus a suffix, in the section named after the window's class. Reader turns
 * stored values into display text, and a missing key generally leaves the design text alone.
 * Widgets that implement ILanguageTranslatable finish their own texts. Object names and class
 * names are therefore part of the language file's format: renaming one loses its translations.
 */
#include "ui/controls/TalvaneMultiLanguage.h"

#include "platform/IniFile.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneRadioGroup.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

namespace talvane::ui {

namespace {

bool Blank(const QString& s) { return s.trimmed().isEmpty(); }

// An unescaped text with line breaks as Qt shows them.
QString DisplayLineBreaks(const std::string& unescaped)
{
    QString s = QString::fromStdString(unescaped);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// The plain section reader with its texts as widgets show them.
class Reader {
public:
    Reader(const platform::IniFile& ini, std::string section)
        : section_(ini, std::move(section))
    {
    }
    // The unescaped value, or nothing when the key is missing (the design text stays).
    std::optional<QString> Text(const std::string& key) const
    {
        const std::optional<std::string> text = section_.Text(key);
        if (!text)
            return std::nullopt;
        return DisplayLineBreaks(*text);
    }
    // The value still escaped, for LanguageComboItems, which takes the list as stored; nullptr
    // when the key is missing.
    const std::string* Raw(const std::string& key) const { return section_.Raw(key); }

private:
    TLanguageSection section_;
};

// Caption-and-hint kinds: the caption, then the hint; the tooltip shows when it is not blank.
template <class SetCaption>
void CaptionAndHint(const Reader& r, QWidget* w, const std::string& name, SetCaption setCaption, const char* captionKey)
{
    if (auto caption = r.Text(name + captionKey))
        setCaption(*caption);
    // A hint in the file replaces the tooltip, and a blank one clears it. With no key the design
    // tooltip stays, unless it holds nothing but spaces, which would pop up as an empty box.
    if (auto hint = r.Text(name + ".Hint"))
        w->setToolTip(Blank(*hint) ? QString() : *hint);
    else if (Blank(w->toolTip()))
        w->setToolTip(QString());
}

// QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
// grandparent. *tabs may be changed even when the answer is false; use it only after true.
bool IsTabPage(QWidget* w, QTabWidget** tabs)
{
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack)
        return false;
    *tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    return *tabs && (*tabs)->indexOf(w) >= 0;
}

bool IsPlainPanel(const QObject* o)
{
    // Compares the exact class rather than casting, since QLabel and many other widgets derive
    // from QFrame and would pass a cast.
    return o->metaObject() == &QFrame::staticMetaObject || o->metaObject() == &QWidget::staticMetaObject;
}

} // namespace

QString LanguageDisplayText(const std::string& text) { return DisplayLineBreaks(UnescapeLanguageText(text)); }

std::string BareClassName(const QObject* object)
{
    std::string name = object->metaObject()->className();
    const size_t colon = name.rfind("::");
    // "talvane::ui::TTalvaneMessageBoxForm" gives "TTalvaneMessageBoxForm"; a name outside any
    // namespace comes back whole.
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

TComboBoxEx::TComboBoxEx(QWidget* parent)
    : QComboBox(parent)
{
    // Needed for the ".Text" key: setEditText has no effect on a combo box without an edit field.
    setEditable(true);
}

TTalvaneMultiLanguage::TTalvaneMultiLanguage(QWidget* form)
    : form_(form)
{
}

std::string TTalvaneMultiLanguage::Section() const { return BareClassName(form_); }

std::string TTalvaneMultiLanguage::Language() const
{
    std::string name = fileName_;
    // The folder goes first, so that a dot in a folder name is not taken for the extension:
    // "Languages/CHT.ini" becomes "CHT.ini", then "CHT". Either kind of slash counts.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

void TTalvaneMultiLanguage::ApplyLanguageFont(QFont& font) const
{
    // "Default" names no real family: the desktop's default stays.
    if (fontName_.compare(QStringLiteral("Default"), Qt::CaseInsensitive) != 0 && !fontName_.isEmpty())
        font.setFamilies({ fontName_ });
    // A size of zero or less means none was given, and the font keeps its own.
    if (fontSize_ > 0)
        font.setPointSize(fontSize_);
}

void TTalvaneMultiLanguage::ApplyLanguageFont(QWidget* widget) const
{
    QFont f = widget->font();
    ApplyLanguageFont(f);
    // A widget that already shows the language font (mostly inherited from its window) is left
    // as it is: setting it anyway re-resolved the font of the widget and all its children and
    // sent them font-change events, a third of the cost of loading a window's texts. It keeps
    // following its window's font, so a later language still reaches it.
    if (f == widget->font())
        return;
    widget->setFont(f);
}

void TTalvaneMultiLanguage::LoadLanguage(const std::string& fileName)
{
    AssertUiThread();
    fileName_ = fileName;
    // The shared pointer must live to the end of the function, as the reader and the
    // TranslateLanguage calls work on a reference into it.
    const std::shared_ptr<const platform::IniFile> file = platform::SharedIniFile(fileName);
    const platform::IniFile& ini = *file;

    // ApplyLanguageFont reads these members, so they are filled before its first call. The window
    // gets the font before its children, which then mostly inherit it and are skipped by the
    // comparison there.
    const TLanguageFont font = ReadLanguageFont(ini);
    fontCharset_ = font.Charset;
    fontName_ = QString::fromStdString(font.Name);
    fontSize_ = font.Size;
    ApplyLanguageFont(form_);
    // Setting the hint font visits every widget of the program: only when it changes.
    QFont hintFont = QToolTip::font();
    ApplyLanguageFont(hintFont);
    if (hintFont != QToolTip::font())
        QToolTip::setFont(hintFont);

    const std::string section = Section();
    const Reader r(ini, section);
    // The window's own title has a key with no object name in front.
    if (auto caption = r.Text(".Caption"))
        form_->setWindowTitle(*caption);

    // Every named object of the window, in creation order (depth first).
    // Setting texts may free a widget's inner objects: only the living ones are visited.
    QList<QPointer<QObject>> objects;
    for (QObject* o : form_->findChildren<QObject*>())
        objects << o;
    for (const QPointer<QObject>& alive : objects) {
        QObject* o = alive.data();
        if (!o)
            continue;
        const std::string name = o->objectName().toStdString();
        // Without a name there is no key to look up, and the "qt_" prefix marks objects Qt creates
        // inside its own widgets. rfind with position 0 tests just the start of the name.
        if (name.empty() || name.rfind("qt_", 0) == 0)
            continue;
        if (auto* w = qobject_cast<QWidget*>(o)) {
            // These tests are mostly independent rather than one chain, because a widget can fit
            // several: a plain QWidget used as a tab page takes its hint and font as a panel and
            // its tab's caption further down.
            if (auto* label = qobject_cast<QLabel*>(w)) {
                CaptionAndHint(r, w, name, [label](const QString& t) { if (label->text() != t) label->setText(t); }, ".Caption");
                ApplyLanguageFont(w);
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                CaptionAndHint(r, w, name, [button](const QString& t) { button->setText(t); }, ".Caption");
                ApplyLanguageFont(w);
            }
            // Tested before QGroupBox so that a radio group gets its item texts and does not run
            // through the plain group branch as well.
            if (auto* radios = qobject_cast<TRadioGroup*>(w)) {
                if (auto caption = r.Text(name + ".Caption"))
                    radios->setTitle(*caption);
                if (auto items = r.Text(name + ".Items.DelimitedText"))
                    radios->SetDelimitedText(*items);
                ApplyLanguageFont(w);
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                CaptionAndHint(r, w, name, [group](const QString& t) { group->setTitle(t); }, ".Caption");
                ApplyLanguageFont(w);
            }
            if (IsPlainPanel(w) || qobject_cast<TTalvaneSingleImageButton*>(w)) {
                // A panel shows no caption, so the setter does nothing and just the hint is
                // applied.
                CaptionAndHint(r, w, name, [](const QString&) {}, ".Caption");
                ApplyLanguageFont(w);
                w->setAutoFillBackground(true);
            }
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                // The line edit inside a combo box belongs to the combo box.
                if (!qobject_cast<QComboBox*>(w->parentWidget())) {
                    CaptionAndHint(r, w, name, [edit](const QString& t) { edit->setText(t); }, ".Text");
                    ApplyLanguageFont(w);
                }
            }
            if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
                if (auto text = r.Text(name + ".Text"))
                    memo->setPlainText(*text);
                ApplyLanguageFont(w);
            }
            // The exact class again: subclasses of QTextEdit keep their content, which
            // setPlainText would replace.
            if (w->metaObject() == &QTextEdit::staticMetaObject) {
                if (auto text = r.Text(name + ".Text"))
                    static_cast<QTextEdit*>(w)->setPlainText(*text);
                ApplyLanguageFont(w);
            }
            // TComboBoxEx derives from QComboBox, so it must be tested first. It takes a new edit
            // text and keeps its items.
            if (auto* comboEx = qobject_cast<TComboBoxEx*>(w)) {
                CaptionAndHint(r, w, name, [comboEx](const QString& t) { comboEx->setEditText(t); }, ".Text");
                ApplyLanguageFont(w);
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // A missing key keeps the items (an empty list would lose the choices).
                if (const std::string* raw = r.Raw(name + ".Items.DelimitedText")) {
                    // clear() drops the selection, so the index is kept and limited to the new
                    // list: with index 4 and three new items, min(4, 2) selects the last. No
                    // selection (-1) stays none, and an empty list gives -1 too.
                    const int index = combo->currentIndex();
                    combo->clear();
                    for (const std::string& item : LanguageComboItems(*raw))
                        combo->addItem(QString::fromStdString(item));
                    combo->setCurrentIndex(std::min(index, combo->count() - 1));
                }
                ApplyLanguageFont(w);
            }
            if (auto* list = qobject_cast<QTreeWidget*>(w)) {
                QTreeWidgetItem* header = list->headerItem();
                for (int i = 0; header && i < list->columnCount(); ++i)
                    if (auto text = r.Text(TLanguageSection::IndexedKey(name, "Columns", i, "Caption")))
                        header->setText(i, *text);
                // Rows are matched by position and get just their first column; those added after
                // loading are not reached.
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    if (auto text = r.Text(TLanguageSection::IndexedKey(name, "Items", i, "Caption")))
                        list->topLevelItem(i)->setText(0, *text);
            }
            QTabWidget* tabs = nullptr;
            // The caption belongs to the tab, not to the page widget, so it is set through the tab
            // widget at the page's index.
            if (IsTabPage(w, &tabs)) {
                const int index = tabs->indexOf(w);
                if (auto caption = r.Text(name + ".Caption"))
                    tabs->setTabText(index, *caption);
                if (auto hint = r.Text(name + ".Hint"))
                    tabs->setTabToolTip(index, Blank(*hint) ? QString() : *hint);
            }
            if (qobject_cast<QMenuBar*>(w))
                ApplyLanguageFont(w);
            if (auto* menu = qobject_cast<QMenu*>(w)) {
                if (auto caption = r.Text(name + ".Caption"))
                    menu->setTitle(*caption);
                // A menu's entry in its parent menu or menu bar is its menuAction, so the hint
                // goes there.
                if (auto hint = r.Text(name + ".Hint"))
                    menu->menuAction()->setToolTip(*hint);
            }
            // Comes last for a widget, so its own translation has the final word over the general
            // texts, and nothing here touches the widget afterwards.
            if (auto* own = dynamic_cast<ILanguageTranslatable*>(w))
                own->TranslateLanguage(*this, ini, section);
        } else if (auto* action = qobject_cast<QAction*>(o)) {
            // Actions are not widgets: they have no font to set here, and their texts reach
            // whatever menus or buttons show them.
            if (auto caption = r.Text(name + ".Caption"))
                action->setText(*caption);
            if (auto hint = r.Text(name + ".Hint"))
                action->setToolTip(*hint);
        }
    }
}

} // namespace talvane::ui
