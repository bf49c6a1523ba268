// The literal style-sheet layers. Kept apart from any Q_OBJECT code because
// they are raw string literals.

#include "components/theme.h"

namespace quillora {

// Layer present in every theme: `app_style` always begins with this string followed by
// `MODERN_STYLE`. Its rules carry full geometry (borders, radii, padding, fonts) together with
// dark colours, and the later layers mostly recolour the same selectors. Object-name selectors
// here match names set in code. `styledPopupMenu` is set by `StyledMenu`; `styledDialog`,
// `dialogPanel`, `dialogHeader`, `dialogTitle`, `dialogText` and the primary and secondary button
// names are set by `StyledDialog` and `show_styled_information`; `comboPopup` and
// `comboPopupWindow` are set by `StyledComboBox`. Renaming one side breaks the match. Selectors
// such as `[settingsDialog="true"]` read dynamic properties; changing such a property on a
// polished widget takes effect only after unpolish and polish.
const QString STYLE = QStringLiteral(R"QSS(
QWidget { color: #E8EAF1; font-family: "Segoe UI Variable", "Segoe UI"; font-size: 13px; }
QFileDialog { background-color: #141821; }
QFileDialog QAbstractItemView { background-color: #0E1016; border: 1px solid #292D39; selection-background-color: #7C5CFC; selection-color: white; }
QFileDialog QHeaderView::section { color: #AEB2BF; background-color: #141821; border: none; border-bottom: 1px solid #292D39; padding: 4px 6px; }
QFileDialog QPushButton { background-color: #252936; border: 1px solid #3A3E4C; border-radius: 8px; padding: 6px 14px; }
QFileDialog QPushButton:hover { background-color: #2F3444; }
QFileDialog QToolButton { background: transparent; border: none; padding: 3px; }
QFileDialog QLineEdit { padding: 5px 9px; }
QFileDialog QComboBox { padding: 4px 9px; }
QToolTip { color: #F2F3F7; background-color: #172334; border: 1px solid #7557ED; border-radius: 7px; padding: 6px 9px; }

QMenu#styledPopupMenu, QMenu#quickPasteMenu { color: #EDF1F7; background-color: #152233; border: 1px solid #7457F0; border-radius: 12px; padding: 6px; }
QMenu#styledPopupMenu::item, QMenu#quickPasteMenu::item { min-height: 22px; padding: 5px 30px 5px 11px; border-radius: 7px; background: transparent; }
QMenu#styledPopupMenu::item:selected, QMenu#quickPasteMenu::item:selected { color: white; background-color: #342B63; }
QMenu#styledPopupMenu::item:disabled, QMenu#quickPasteMenu::item:disabled { color: #7F8A9C; background: transparent; }
QMenu#styledPopupMenu::separator, QMenu#quickPasteMenu::separator { height: 1px; background: #2C3B4E; margin: 5px 8px; }
QMenu#styledPopupMenu::indicator, QMenu#quickPasteMenu::indicator { width: 13px; height: 13px; border-radius: 4px; border: 1px solid #637086; background: #0E1825; }
QMenu#styledPopupMenu::indicator:checked, QMenu#quickPasteMenu::indicator:checked { background: #7256F5; border-color: #A996FF; }

QComboBox QAbstractItemView { background-color: #191C25; border: 1px solid #343846; selection-background-color: #302A55; }
QWidget#comboPopupWindow { background-color: #152233; border: 1px solid #34475E; border-radius: 12px; }
QListView#comboPopup { color: #EDF1F7; background-color: #152233; border: none; border-radius: 11px; padding: 5px; outline: 0; }
QListView#comboPopup::item { min-height: 30px; padding: 0 10px; border-radius: 7px; }
QListView#comboPopup::item:hover { color: white; background-color: #213249; }
QListView#comboPopup::item:selected { color: white; background-color: #342B63; }

QLineEdit { background-color: #0E1016; border: 1px solid #292D39; border-radius: 10px; padding: 9px 13px; selection-background-color: #7C5CFC; }
QLineEdit:focus { border-color: #7057DD; }
QComboBox { background-color: #0E1016; border: 1px solid #292D39; border-radius: 9px; padding: 8px 11px; }
QComboBox:hover { border-color: #7057DD; }
QSpinBox { background-color: #0E1016; border: 1px solid #292D39; border-radius: 8px; padding: 6px 8px; }
QSpinBox:disabled { color: #626777; background-color: #151821; }
QLineEdit#hotkeyEditor { background-color: #0E1016; border: 1px solid #343846; border-radius: 8px; padding: 7px 10px; }
QLineEdit#hotkeyEditor:focus { border-color: #7557ED; }

QCheckBox { color: #9297A8; spacing: 8px; }
QCheckBox::indicator { width: 17px; height: 17px; border-radius: 5px; border: 1px solid #444958; background-color: #11131A; }
QCheckBox::indicator:checked { background-color: #7557ED; border-color: #7557ED; }

QDialog#styledDialog { background: transparent; }
QFrame#dialogPanel { background-color: #151821; border: 1px solid #44376F; border-radius: 18px; }
QWidget#dialogHeader { background: transparent; }
QLabel#dialogTitle { color: #F2F3F7; font-size: 15px; font-weight: bold; }
QLabel#dialogText { color: #AEB2BF; }
QPushButton#dialogPrimaryButton { color: #E8EAF1; background-color: #7557ED; border: none; border-radius: 8px; padding: 8px 10px; min-width: 68px; font-weight: 600; }
QPushButton#dialogPrimaryButton:hover { background-color: #8469F3; }
QPushButton#dialogSecondaryButton { color: #B7BBC7; background: transparent; border: 1px solid #3A3E4C; border-radius: 8px; padding: 8px 10px; min-width: 62px; }
QPushButton#dialogSecondaryButton:hover { color: white; background-color: #252936; }
QPushButton#dialogDangerButton { color: #F08A9D; background: transparent; border: 1px solid #633543; border-radius: 8px; padding: 8px 10px; min-width: 62px; font-weight: 600; }
QPushButton#dialogDangerButton:hover { color: #FFD5DD; background-color: #3A2029; border-color: #9D465A; }
QPushButton#ghostButton { color: #AEB2BF; background: transparent; border: 1px solid #333745; border-radius: 7px; padding: 3px; font-size: 11px; }
QPushButton#ghostButton:hover { color: white; background-color: #252936; }
QFrame#deviceRow { background-color: #181B24; border: 1px solid #303442; border-radius: 8px; }

QFrame#dialogPanel[settingsDialog="true"] { background-color: #121B28; border: 1px solid #39465A; }
QFrame#dialogPanel[settingsDialog="true"] QLabel, QFrame#dialogPanel[settingsDialog="true"] QCheckBox { color: #D4DAE4; }
QFrame#dialogPanel[settingsDialog="true"] QLabel#dialogTitle { color: #F2F3F7; }
QFrame#dialogPanel[settingsDialog="true"] QLineEdit, QFrame#dialogPanel[settingsDialog="true"] QComboBox, QFrame#dialogPanel[settingsDialog="true"] QSpinBox { color: #F1F4F8; background-color: #0E1722; border: 1px solid #3A4A5E; }
QListWidget#ignoredProgramsList { color: #F1F4F8; background-color: #0E1722; border: 1px solid #3A4A5E; border-radius: 10px; padding: 4px; outline: 0; }
QListWidget#ignoredProgramsList::item { min-height: 24px; padding: 0 8px; border-radius: 6px; }
QListWidget#ignoredProgramsList::item:selected { color: white; background-color: #342B63; }
QStackedWidget#settingsStack { background-color: #172332; border: 1px solid #2B3A4D; border-radius: 13px; padding: 12px; }
QPushButton#settingsNavButton { min-width: 132px; text-align: left; padding: 8px 11px; border: none; border-radius: 8px; font-weight: 600; color: #9297A8; background: transparent; }
QPushButton#settingsNavButton:hover { color: #E8EAF1; background-color: #20232E; }
QPushButton#settingsNavButton:checked { color: white; background-color: #302A55; }
QScrollArea#settingsScroll, QWidget#settingsScrollContent { background: transparent; border: none; }

QFrame#selectionBar { background-color: rgba(26, 30, 43, 242); border: 1px solid #3A3456; border-radius: 12px; }
QLabel#selectionLabel { color: #C9C5DC; font-size: 10px; font-weight: 600; }
QPushButton#selectionPrimaryButton { color: white; background-color: #7051ED; border: 1px solid #886FF4; border-radius: 9px; padding: 6px 10px; font-size: 11px; font-weight: 700; }
QPushButton#selectionPrimaryButton:hover { background-color: #8064F2; border-color: #A18DF7; }
QPushButton#selectionPrimaryButton:pressed { background-color: #5F43D4; }
QPushButton#selectionPrimaryButton:disabled { color: #8F8A9F; background-color: #302D3D; border-color: #403B50; }
QPushButton#selectionActionButton { color: #C8C4D5; background-color: rgba(36, 40, 55, 220); border: 1px solid #414658; border-radius: 9px; padding: 6px 9px; font-size: 11px; font-weight: 600; }
QPushButton#selectionActionButton:hover { color: white; background-color: #302A55; border-color: #6958B8; }
QPushButton#selectionActionButton:pressed { background-color: #26213F; }

QFrame#quickSearchPopup { background-color: #152233; border: 1px solid #7457F0; border-radius: 12px; }
QPushButton#quickSearchResult { color: #EDEEF4; text-align: left; background: transparent; border: none; border-radius: 6px; padding: 8px 12px; min-width: 260px; max-width: 360px; }
QPushButton#quickSearchResult:hover { background-color: #302A55; }
QLabel#quickSearchEmpty { color: #9DA3B6; padding: 8px 12px; min-width: 220px; }
QPushButton#quickLanguageButton { color: #EDEEF4; background-color: #242838; border: 1px solid #3A4053; border-radius: 8px; padding: 7px 6px; font-size: 12px; font-weight: bold; }
QPushButton#quickLanguageButton:hover { background-color: #302A55; border-color: #6F58E8; }

QLabel#emptySymbol { color: #A997FF; background-color: #26223F; border-radius: 22px; font-size: 27px; font-weight: bold; }
QLabel#emptyTitle { font-size: 18px; font-weight: bold; }
QLabel#muted { color: #858A9B; font-size: 11px; }
)QSS");

// Dark rules for the main window and its parts. `QPushButton#windowButton` also styles the "×" of
// every `StyledDialog`, whose close button carries that name. Within one string, order decides
// between rules of equal specificity. Because the `[selected="true"]` card rules come after
// `[textCard="true"]`, a card with both properties takes the selected colours. Moving rules around
// can change which one wins.
const QString MODERN_STYLE = QStringLiteral(R"QSS(
QWidget#outer { background: transparent; }
QFrame#shell { background-color: #0D1622; border: 1px solid #243245; border-radius: 15px; }
QFrame#titleBar { background-color: #0D1622; border: none; border-top-left-radius: 15px; border-top-right-radius: 15px; }
QLabel#appTitle { color: #F7F8FC; font-size: 16px; font-weight: bold; }
QPushButton#windowButton { color: #8995A8; background: transparent; border: none; border-radius: 10px; font-size: 20px; }
QPushButton#windowButton:hover { color: white; background-color: #1B293A; }
QPushButton#windowButton:checked { background-color: #1B293A; }

QFrame#toolbar { background-color: #0D1622; border: none; border-bottom: 1px solid #253244; }
QPushButton[tab="true"] { color: #A9B3C3; background: transparent; border: none; border-radius: 0; border-bottom: 3px solid transparent; padding: 10px 7px 8px 7px; font-size: 12px; font-weight: 500; }
QPushButton[tab="true"]:hover { color: #F3F5FA; }
QPushButton[tab="true"]:checked { color: #A77BFF; border-bottom: 3px solid #A77BFF; }

QFrame#searchRow { background-color: #0D1622; }
QFrame#searchRow QLineEdit { color: #EDF1F7; background-color: #0C1520; border: 1px solid #29394B; border-radius: 13px; padding: 0 14px; font-size: 14px; }
QFrame#searchRow QLineEdit:focus { border-color: #6F56DB; }
QPushButton#filterButton { background-color: #0C1520; border: 1px solid #29394B; border-radius: 13px; }
QPushButton#filterButton:hover { background-color: #142132; border-color: #765CDA; }
QPushButton#filterButton[activeFilter="true"] { background-color: #2A2250; border-color: #765CDA; }
QPushButton#uploadButton { color: white; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #654BFA, stop:0.55 #8B55F4, stop:1 #536EF8); border: 1px solid #9B7BFF; border-radius: 13px; padding: 0 10px; font-size: 12px; font-weight: bold; }
QPushButton#uploadButton:hover { background: #795BF6; border-color: #C9B8FF; }
QPushButton#uploadButton:pressed { background: #5C43D6; padding: 1px 10px 0 10px; }
QFrame#viewSwitch { background-color: #0C1520; border: 1px solid #29394B; border-radius: 13px; }
QPushButton#viewButton { background: transparent; border: none; border-radius: 9px; }
QPushButton#viewButton:hover { background-color: #18273A; }
QPushButton#viewButton:checked { background-color: #2A2250; }

QFrame#fileTransferRow { background-color: #0D1622; }
QFrame#scrollWrap { background-color: #0D1622; border: none; border-bottom-left-radius: 17px; border-bottom-right-radius: 17px; }
QScrollArea#historyScroll, QWidget#historyViewport { background: transparent; border: none; }
QWidget#content { background-color: #0D1622; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 4px 2px; border: none; }
QScrollBar::handle:vertical { background-color: #344458; min-height: 36px; border-radius: 4px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }

QFrame#card { background-color: #152233; border: 1px solid #26364A; border-radius: 14px; }
QFrame#card:hover { background-color: #18273A; border-color: #34475E; }
QFrame#card[textCard="true"] { background-color: #151F36; border-color: #303F68; }
QFrame#card[selected="true"] { background-color: #242044; border: 2px solid #8D72FF; }
QFrame#card[selected="true"]:hover { background-color: #29234D; border: 2px solid #A28DFF; }
QLabel#cardTitle { color: #F2F4F8; font-size: 12px; font-weight: 500; }
QFrame#card[textCard="true"] QLabel#cardTitle { font-size: 11px; }
QLabel#codePreview, QTextEdit#codePreview { color: #E9ECF5; background: transparent; border: none; font-family: "Consolas"; }
QLabel#cardMeta { color: #9BA8BB; font-size: 10px; }
QLabel#timestamp { color: #A77BFF; font-size: 9px; }
QLabel#typeIcon, QLabel#imagePreview { background: transparent; border: none; }
QPushButton#cardAction { background-color: #111D2B; border: 1px solid #304157; border-radius: 11px; }
QPushButton#cardAction:hover { background-color: #202B4A; border-color: #7457F0; }
QPushButton#favoriteButton { color: #AAB6C7; background: transparent; border: none; }
QPushButton#favoriteButton:hover { color: #A77BFF; }
QPushButton#hoverPreviewButton { background-color: rgba(16, 25, 39, 225); border: 1px solid #8E7AF2; border-radius: 19px; }
QPushButton#hoverPreviewButton:hover { background-color: rgba(101, 75, 250, 238); border-color: #C6B9FF; }

QFrame#footer { background-color: #0D1622; border: none; border-bottom-left-radius: 15px; border-bottom-right-radius: 15px; }
QLabel#itemsCount { color: #9BA8BB; font-size: 10px; }
QLabel#storageInfo { color: #9BA8BB; font-size: 9px; }
QProgressBar#storageProgress { background-color: #233146; border: none; border-radius: 2px; }
QProgressBar#storageProgress::chunk { border-radius: 2px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #654BFA, stop:0.55 #8B55F4, stop:1 #42C8F5); }
QFrame#pageNavigation { background: transparent; }
QPushButton#pageButton { color: #A77BFF; background-color: #111D2B; border: 1px solid #304157; border-radius: 8px; font-size: 19px; font-weight: 600; }
QPushButton#pageButton:hover { color: white; background-color: #202B4A; border-color: #7457F0; }
QPushButton#pageButton:disabled { color: #4E596A; background: transparent; border-color: #243245; }
QLabel#pageLabel { color: #9BA8BB; font-size: 9px; font-weight: 600; }
QPushButton#footerRefresh { background: transparent; border: none; border-radius: 10px; }
QPushButton#footerRefresh:hover { background-color: #19283A; }

QFrame#textPreviewPopup, QFrame#imageViewerPopup { background-color: #111D2B; border: 1px solid #7457F0; border-radius: 13px; }
QFrame#textPreviewHeader, QFrame#imageViewerHeader { background-color: #172638; border: none; border-bottom: 1px solid #304157; border-top-left-radius: 12px; border-top-right-radius: 12px; }
QFrame#textPreviewBody, QFrame#imageViewerBody { background-color: #111D2B; border: none; border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }
QScrollArea#imageViewerScroll, QScrollArea#imageViewerScroll > QWidget > QWidget { background-color: #0C1520; border: none; }
QLabel#textPreviewTitle { color: #F2F4F8; font-size: 13px; font-weight: bold; }
QLabel#imageViewerTitle { color: #F2F4F8; font-size: 12px; font-weight: bold; }
QLabel#textPreviewCount, QLabel#imageViewerDetails { color: #9BA8BB; font-size: 10px; }
QPushButton#previewHeaderAction { color: #9BA8BB; background: transparent; border: 1px solid #304157; border-radius: 8px; }
QPushButton#previewHeaderAction:hover { background-color: #202B4A; border-color: #7457F0; }
QPushButton#imageViewerClose { color: #9BA8BB; background: transparent; border: none; border-radius: 7px; font-size: 18px; }
QPushButton#imageViewerClose:hover { color: white; background-color: #202B4A; }
QTextEdit#textPreviewViewer, QPlainTextEdit#textPreviewViewer { color: #E9ECF5; background-color: #0C1520; border: 1px solid #29394B; border-radius: 9px; padding: 8px; selection-background-color: #654BFA; font-size: 12px; }
QLabel#imageViewerCanvas, QWidget#imageViewerCanvas { background: transparent; border: none; }
QLabel#imageViewerError { color: #9BA8BB; background-color: #0C1520; border: 1px solid #29394B; border-radius: 9px; font-size: 11px; }
)QSS");

// Light colours, used by both the Light and Glass themes on top of `STYLE` and `MODERN_STYLE`.
// Most rules restate only colours. Declarations from the earlier rule with the same selector that
// are not overridden still apply. For example, `QLineEdit` here sets colour, background and
// border, while its 10-px radius and 9×13 padding still come from `STYLE`. `ignoredProgramsList`
// restates its full geometry, so changing it in `STYLE` alone does not affect the light themes.
const QString LIGHT_STYLE = QStringLiteral(R"QSS(
QWidget { color: #252735; }
QFileDialog { background-color: #F5F6FA; }
QFileDialog QAbstractItemView { color: #252735; background-color: #FFFFFF; border: 1px solid #DDE2EA; selection-background-color: #8B73F6; selection-color: white; }
QFileDialog QHeaderView::section { color: #555B6A; background-color: #F5F6FA; border-bottom: 1px solid #DDE2EA; }
QFileDialog QPushButton { background-color: #FFFFFF; border-color: #D2D5DE; }
QFileDialog QPushButton:hover { background-color: #F1EEFF; }
QFileDialog QLineEdit, QFileDialog QComboBox { color: #252735; background-color: #FFFFFF; border-color: #D2D5DE; }
QToolTip { color: #252735; background-color: #FFFFFF; border: 1px solid #7557ED; }

QMenu#styledPopupMenu, QMenu#quickPasteMenu { color: #252735; background-color: #FFFFFF; border: 1px solid #9E8BEF; }
QMenu#styledPopupMenu::item:selected, QMenu#quickPasteMenu::item:selected { color: #4F35C9; background-color: #E9E3FF; }
QMenu#styledPopupMenu::item:disabled, QMenu#quickPasteMenu::item:disabled { color: #9AA1AE; background: transparent; }
QMenu#styledPopupMenu::separator, QMenu#quickPasteMenu::separator { background: #E4E7ED; }
QMenu#styledPopupMenu::indicator, QMenu#quickPasteMenu::indicator { background: #FFFFFF; border: 1px solid #B9C0CC; }
QMenu#styledPopupMenu::indicator:checked, QMenu#quickPasteMenu::indicator:checked { background: #7256F5; border-color: #7256F5; }

QComboBox QAbstractItemView { color: #252735; background-color: #FFFFFF; border: 1px solid #D7DCE6; selection-background-color: #E8E2FF; }
QWidget#comboPopupWindow { background-color: #FFFFFF; border: 1px solid #D7DCE6; }
QListView#comboPopup { color: #252735; background-color: #FFFFFF; }
QListView#comboPopup::item:hover { color: #252735; background-color: #F3F0FF; }
QListView#comboPopup::item:selected { color: #4F35C9; background-color: #E9E3FF; }

QLineEdit { color: #252735; background-color: #FFFFFF; border: 1px solid #D4D7E0; }
QComboBox { color: #252735; background-color: #FFFFFF; border: 1px solid #D4D7E0; }
QSpinBox { color: #252735; background-color: #FFFFFF; border: 1px solid #D4D7E0; }
QLineEdit#hotkeyEditor { color: #252735; background-color: #FFFFFF; border: 1px solid #D4D7E0; }

QCheckBox { color: #626777; }
QCheckBox::indicator { background-color: #FFFFFF; border: 1px solid #BFC3CE; }
QCheckBox::indicator:checked { background-color: #7557ED; border-color: #7557ED; }

QFrame#dialogPanel { background-color: #FFFFFF; border: 1px solid #B8ACEF; }
QLabel#dialogTitle { color: #252735; }
QLabel#dialogText { color: #626777; }
QPushButton#dialogPrimaryButton { color: #252735; }
QPushButton#dialogSecondaryButton { color: #555B6A; border-color: #D2D5DE; }
QPushButton#dialogSecondaryButton:hover { color: #252735; background-color: #ECEEF4; }
QPushButton#dialogDangerButton { color: #C83753; background-color: #FFF7F8; border-color: #E7B5BF; }
QPushButton#dialogDangerButton:hover { color: #A91F3A; background-color: #FDECEF; border-color: #D78595; }
QPushButton#ghostButton { color: #606574; border-color: #D3D6DE; }
QPushButton#ghostButton:hover { color: #252735; background-color: #ECEEF4; }
QFrame#deviceRow { background-color: #FFFFFF; border: 1px solid #DFE1E8; }

QFrame#dialogPanel[settingsDialog="true"] { background-color: #FFFFFF; border: 1px solid #CDD3DD; }
QFrame#dialogPanel[settingsDialog="true"] QLabel, QFrame#dialogPanel[settingsDialog="true"] QCheckBox { color: #46505E; }
QFrame#dialogPanel[settingsDialog="true"] QLabel#dialogTitle { color: #252735; }
QFrame#dialogPanel[settingsDialog="true"] QLineEdit, QFrame#dialogPanel[settingsDialog="true"] QComboBox, QFrame#dialogPanel[settingsDialog="true"] QSpinBox { color: #202631; background-color: #FFFFFF; border: 1px solid #CBD2DD; }
QListWidget#ignoredProgramsList { color: #202631; background-color: #FFFFFF; border: 1px solid #CBD2DD; border-radius: 10px; padding: 4px; outline: 0; }
QListWidget#ignoredProgramsList::item { min-height: 24px; padding: 0 8px; border-radius: 6px; }
QListWidget#ignoredProgramsList::item:selected { color: #4F35C9; background-color: #E9E3FF; }
QStackedWidget#settingsStack { background-color: #F7F9FC; border: 1px solid #E0E4EB; }
QPushButton#settingsNavButton { color: #686E7D; }
QPushButton#settingsNavButton:hover { color: #252735; background-color: #F0EEF8; }
QPushButton#settingsNavButton:checked { color: #4D3AA8; background-color: #E8E2FF; }

QFrame#selectionBar { background-color: rgba(255, 255, 255, 244); border: 1px solid #D8D1F2; }
QLabel#selectionLabel { color: #625C78; }
QPushButton#selectionPrimaryButton { border-color: #8064F2; }
QPushButton#selectionPrimaryButton:hover { background-color: #7E61F1; border-color: #927AF4; }
QPushButton#selectionPrimaryButton:pressed { background-color: #5E40D2; }
QPushButton#selectionPrimaryButton:disabled { color: #A4A0AE; background-color: #ECEAF1; border-color: #DDD9E7; }
QPushButton#selectionActionButton { color: #55506A; background-color: rgba(248, 247, 252, 235); border-color: #D9D5E5; }
QPushButton#selectionActionButton:hover { color: #4936A5; background-color: #EEE9FF; border-color: #BDAFF0; }
QPushButton#selectionActionButton:pressed { background-color: #E3DBFF; }

QFrame#quickSearchPopup { background-color: #FFFFFF; border: 1px solid #D4D7E0; }
QPushButton#quickSearchResult { color: #252735; }
QPushButton#quickSearchResult:hover { background-color: #E8E2FF; }
QLabel#quickSearchEmpty { color: #7D8293; }
QPushButton#quickLanguageButton { color: #252735; background-color: #F4F1FF; border-color: #D7CEF9; }
QPushButton#quickLanguageButton:hover { background-color: #E8E2FF; border-color: #8A6AF8; }

QLabel#muted { color: #777D8D; }
)QSS");

// Light colours for the `MODERN_STYLE` rules, applied after `LIGHT_STYLE`. Tabs change only their
// colours, so the padding and the 3-px transparent bottom border from `MODERN_STYLE` remain, and
// the tab height does not shift between themes. Some geometry does differ: the title bar corners
// here are 18 px, and the footer gains a top border that the dark rules do not have.
const QString LIGHT_MODERN_STYLE = QStringLiteral(R"QSS(
QFrame#shell { background-color: #FBFCFE; border: 1px solid #E1E5EC; }
QFrame#titleBar { background-color: #FBFCFE; border-top-left-radius: 18px; border-top-right-radius: 18px; }
QLabel#appTitle { color: #141722; }
QPushButton#windowButton { color: #6D7280; }
QPushButton#windowButton:hover { color: #252735; background-color: #F0F1F7; }
QPushButton#windowButton:checked { background-color: #F0F1F7; }

QFrame#toolbar { background-color: #FBFCFE; border-bottom: 1px solid #E4E7ED; }
QPushButton[tab="true"] { color: #667085; }
QPushButton[tab="true"]:hover { color: #242837; }
QPushButton[tab="true"]:checked { color: #6545F5; border-bottom: 3px solid #6545F5; }

QFrame#searchRow { background-color: #FBFCFE; }
QFrame#searchRow QLineEdit { color: #191C27; background-color: #FFFFFF; border-color: #DDE2EA; }
QFrame#searchRow QLineEdit:focus { border-color: #6F56DB; }
QPushButton#filterButton { background-color: #FFFFFF; border-color: #DDE2EA; }
QPushButton#filterButton:hover { background-color: #F6F3FF; border-color: #9E8BEF; }
QPushButton#filterButton[activeFilter="true"] { background-color: #EEE9FF; border-color: #876FF1; }
QPushButton#uploadButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #6247EF, stop:0.55 #8B55F4, stop:1 #526DF4); border-color: #7658EA; }
QPushButton#uploadButton:hover { background: #7354E8; border-color: #4E36B8; }
QPushButton#uploadButton:pressed { background: #5C43D6; }
QFrame#viewSwitch { background-color: #FFFFFF; border-color: #DDE2EA; }
QPushButton#viewButton:hover { background-color: #F3F1FC; }
QPushButton#viewButton:checked { background-color: #EEE9FF; }

QFrame#fileTransferRow { background-color: #F7F8FB; }
QFrame#scrollWrap { background-color: #FBFCFE; }
QWidget#content { background-color: #FBFCFE; }
QScrollBar::handle:vertical { background-color: #CDD2DC; }

QFrame#card { background-color: #FFFFFF; border: 1px solid #E1E5EC; }
QFrame#card:hover { background-color: #FFFFFF; border-color: #CFC8EF; }
QFrame#card[textCard="true"] { background-color: #F8F7FF; border-color: #D8D2FA; }
QFrame#card[selected="true"] { background-color: #F1ECFF; border: 2px solid #6B49F2; }
QFrame#card[selected="true"]:hover { background-color: #EAE2FF; border: 2px solid #5C3DE0; }
QLabel#cardTitle { color: #191C27; }
QLabel#codePreview, QTextEdit#codePreview { color: #242735; }
QLabel#cardMeta { color: #6F7890; }
QLabel#timestamp { color: #6545F5; }
QPushButton#cardAction { background-color: #FFFFFF; border-color: #E0E4EC; }
QPushButton#cardAction:hover { background-color: #F4F0FF; border-color: #876FF1; }
QPushButton#favoriteButton { color: #68758B; }
QPushButton#favoriteButton:hover { color: #6545F5; }
QPushButton#hoverPreviewButton { background-color: rgba(74, 54, 168, 225); border-color: #B5A4FF; }
QPushButton#hoverPreviewButton:hover { background-color: rgba(101, 69, 245, 242); border-color: #FFFFFF; }

QFrame#footer { background-color: #FBFCFE; border-top: 1px solid #E1E3EA; }
QLabel#itemsCount, QLabel#storageInfo { color: #6F7890; }
QProgressBar#storageProgress { background-color: #E3E7EF; }
QPushButton#pageButton { color: #6545F5; background-color: #FFFFFF; border-color: #DDE2EA; }
QPushButton#pageButton:hover { color: #4F35CA; background-color: #F4F0FF; border-color: #876FF1; }
QPushButton#pageButton:disabled { color: #B7BECA; background: transparent; border-color: #E5E8EE; }
QLabel#pageLabel { color: #6F7890; }
QPushButton#footerRefresh:hover { background-color: #F1F2F6; }

QFrame#textPreviewPopup, QFrame#imageViewerPopup { background-color: #FFFFFF; border-color: #9E8BEF; }
QFrame#textPreviewHeader, QFrame#imageViewerHeader { background-color: #F4F5F9; border-bottom-color: #DDE2EA; }
QFrame#textPreviewBody, QFrame#imageViewerBody { background-color: #FFFFFF; }
QScrollArea#imageViewerScroll, QScrollArea#imageViewerScroll > QWidget > QWidget { background-color: #F8F9FC; }
QLabel#textPreviewTitle, QLabel#imageViewerTitle { color: #191C27; }
QLabel#textPreviewCount, QLabel#imageViewerDetails { color: #6F7890; }
QPushButton#previewHeaderAction { color: #6F7890; background-color: #FFFFFF; border-color: #DDE2EA; }
QPushButton#previewHeaderAction:hover { color: #252735; background-color: #F1EEFF; border-color: #876FF1; }
QPushButton#imageViewerClose { color: #6F7890; }
QPushButton#imageViewerClose:hover { color: #252735; background-color: #F1EEFF; }
QTextEdit#textPreviewViewer, QPlainTextEdit#textPreviewViewer { color: #191C27; background-color: #F8F9FC; border-color: #DDE2EA; selection-background-color: #8B73F6; }
QLabel#imageViewerError { color: #6F7890; background-color: #F8F9FC; border-color: #DDE2EA; }
)QSS");

// Last layer, used only by the Glass theme over both light layers. Backgrounds use rgba alpha, so
// whatever lies behind shows through. This relies on the translucent windows that `StyledMenu`,
// `StyledDialog` and `prepare_popup_window` set up. Many selectors share one rule; for example,
// the dialog primary button and the upload button get the same gradient. Radii grow here, such as
// 20 px for the shell. The painted progress widgets do not read this sheet: they compare the theme
// with `Theme::Dark`, so under Glass they use their light colours.
const QString GLASS_STYLE = QStringLiteral(R"QSS(
QWidget { color: #25303A; }
QToolTip { color: #26343D; background-color: rgba(250, 252, 251, 232); border: 1px solid rgba(255, 255, 255, 240); border-radius: 11px; }

QMenu#styledPopupMenu, QMenu#quickPasteMenu { color: #25313A; background-color: rgba(247, 251, 250, 244); border: 1px solid rgba(255, 255, 255, 235); border-radius: 14px; }
QMenu#styledPopupMenu::item:selected, QMenu#quickPasteMenu::item:selected { color: #334C80; background-color: rgba(220, 227, 255, 190); }

QComboBox QAbstractItemView, QWidget#comboPopupWindow, QListView#comboPopup { color: #25313A; background-color: rgba(248, 251, 250, 244); border: 1px solid rgba(255, 255, 255, 235); border-radius: 13px; }
QListView#comboPopup::item:hover, QListView#comboPopup::item:selected { color: #334C80; background-color: rgba(220, 227, 255, 190); }

QLineEdit, QComboBox, QSpinBox { color: #26333C; background-color: rgba(255, 255, 255, 135); border: 1px solid rgba(255, 255, 255, 220); border-radius: 11px; selection-background-color: #8397E9; }

QCheckBox { color: #647581; }
QCheckBox::indicator { background-color: rgba(255, 255, 255, 120); border: 1px solid rgba(125, 144, 157, 120); }
QCheckBox::indicator:checked { background-color: #6C83DF; border-color: #6C83DF; }

QFrame#dialogPanel { background-color: rgba(246, 250, 249, 205); border: 1px solid rgba(255, 255, 255, 235); border-radius: 18px; }
QLabel#dialogTitle { color: #1C2932; }
QLabel#dialogText { color: #687984; }
QPushButton#dialogPrimaryButton, QPushButton#uploadButton { color: white; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #6A83E7, stop:0.5 #7A72DE, stop:1 #60A8D1); border: 1px solid rgba(255, 255, 255, 190); border-radius: 14px; font-weight: bold; }
QPushButton#dialogPrimaryButton:hover, QPushButton#uploadButton:hover { background: #708BE4; }
QPushButton#dialogSecondaryButton, QPushButton#ghostButton, QPushButton#cardAction, QPushButton#pageButton, QPushButton#previewHeaderAction { color: #5E6F7B; background-color: rgba(255, 255, 255, 176); border: 1px solid rgba(255, 255, 255, 220); border-radius: 11px; }
QPushButton#dialogSecondaryButton:hover, QPushButton#ghostButton:hover, QPushButton#cardAction:hover, QPushButton#pageButton:hover, QPushButton#previewHeaderAction:hover { color: #344B61; background-color: rgba(255, 255, 255, 205); border-color: rgba(123, 147, 221, 175); }

QFrame#dialogPanel[settingsDialog="true"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(253, 255, 255, 253), stop:0.48 rgba(244, 250, 253, 251), stop:1 rgba(239, 249, 247, 249)); border: 1px solid rgba(177, 194, 205, 225); border-radius: 18px; }
QFrame#dialogPanel[settingsDialog="true"] QLabel, QFrame#dialogPanel[settingsDialog="true"] QCheckBox { color: #42535F; }
QFrame#dialogPanel[settingsDialog="true"] QLabel#dialogTitle { color: #16232C; }
QFrame#dialogPanel[settingsDialog="true"] QLineEdit, QFrame#dialogPanel[settingsDialog="true"] QComboBox, QFrame#dialogPanel[settingsDialog="true"] QSpinBox { color: #1F2D36; background-color: rgba(255, 255, 255, 244); border: 1px solid rgba(175, 192, 203, 220); border-radius: 10px; }
QListWidget#ignoredProgramsList { color: #1F2D36; background-color: rgba(255, 255, 255, 244); border: 1px solid rgba(175, 192, 203, 220); border-radius: 10px; padding: 4px; outline: 0; }
QListWidget#ignoredProgramsList::item { min-height: 24px; padding: 0 8px; border-radius: 6px; }
QListWidget#ignoredProgramsList::item:selected { color: #334C80; background-color: rgba(220, 227, 255, 190); }
QFrame#dialogPanel[settingsDialog="true"] QLineEdit:focus, QFrame#dialogPanel[settingsDialog="true"] QComboBox:focus, QFrame#dialogPanel[settingsDialog="true"] QSpinBox:focus { background-color: #FFFFFF; border-color: #7489E5; }
QStackedWidget#settingsStack { background-color: rgba(226, 239, 245, 218); border: 1px solid rgba(255, 255, 255, 245); border-radius: 14px; }
QPushButton#settingsNavButton { color: #526570; }
QPushButton#settingsNavButton:hover { color: #243A49; background-color: rgba(232, 240, 246, 230); }
QPushButton#settingsNavButton:checked { color: #3E58BE; background-color: rgba(214, 223, 252, 242); }

QFrame#selectionBar { background-color: rgba(246, 250, 249, 205); border: 1px solid rgba(255, 255, 255, 235); border-radius: 18px; }
QLabel#muted { color: #697A85; }

QFrame#shell { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(252, 254, 255, 218), stop:0.46 rgba(240, 248, 255, 202), stop:1 rgba(239, 255, 247, 196)); border: none; border-radius: 20px; }
QFrame#titleBar { background-color: rgba(255, 255, 255, 78); border-top-left-radius: 20px; border-top-right-radius: 20px; }
QLabel#appTitle { color: #17232B; font-size: 15px; }
QPushButton#windowButton { color: #667680; border-radius: 11px; }
QPushButton#windowButton:hover, QPushButton#windowButton:checked { color: #25323B; background-color: rgba(255, 255, 255, 158); }

QFrame#toolbar { background-color: rgba(255, 255, 255, 58); border-bottom: 1px solid rgba(255, 255, 255, 155); }
QPushButton[tab="true"] { color: #687783; }
QPushButton[tab="true"]:hover { color: #31536A; }
QPushButton[tab="true"]:checked { color: #4C67C8; border-bottom: 3px solid #7190F4; }

QFrame#searchRow { background: transparent; }
QFrame#searchRow QLineEdit, QPushButton#filterButton, QFrame#viewSwitch { color: #26333C; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 184), stop:1 rgba(237, 247, 250, 142)); border: 1px solid rgba(255, 255, 255, 225); border-radius: 15px; }
QFrame#searchRow QLineEdit:focus, QPushButton#filterButton:hover { background: rgba(255, 255, 255, 178); border-color: rgba(119, 148, 235, 185); }
QPushButton#filterButton[activeFilter="true"] { background: rgba(215, 221, 255, 175); border-color: rgba(112, 129, 220, 170); }
QPushButton#viewButton { border-radius: 10px; }
QPushButton#viewButton:hover { background-color: rgba(255, 255, 255, 135); }
QPushButton#viewButton:checked { background-color: rgba(215, 221, 255, 175); }

QFrame#fileTransferRow { background: transparent; }
QFrame#scrollWrap { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(225, 241, 250, 170), stop:0.52 rgba(217, 238, 248, 152), stop:1 rgba(218, 244, 241, 146)); }
QScrollArea#historyScroll, QWidget#historyViewport, QWidget#content { background: transparent; }
QScrollBar:vertical { margin: 3px; }
QScrollBar::handle:vertical { background-color: rgba(100, 118, 129, 92); min-height: 30px; border-radius: 3px; }

QFrame#card { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 176), stop:0.55 rgba(244, 250, 255, 142), stop:1 rgba(226, 246, 242, 126)); border: 1px solid rgba(255, 255, 255, 220); border-radius: 18px; }
QFrame#card[textCard="true"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 176), stop:0.55 rgba(244, 250, 255, 142), stop:1 rgba(226, 246, 242, 126)); border: 1px solid rgba(255, 255, 255, 220); }
QFrame#card:hover { background: rgba(255, 255, 255, 196); border-color: rgba(255, 255, 255, 245); }
QFrame#card[selected="true"] { background: rgba(226, 234, 255, 206); border: 2px solid #7489E8; }
QLabel#cardTitle, QLabel#codePreview, QTextEdit#codePreview { color: #1F2B34; }
QLabel#cardMeta, QLabel#itemsCount, QLabel#storageInfo { color: #697A85; }
QLabel#timestamp { color: #536FD1; }
QPushButton#favoriteButton { color: #6F7F88; }
QPushButton#favoriteButton:hover { color: #6578D7; }

QFrame#footer { background-color: rgba(255, 255, 255, 72); border-top: 1px solid rgba(255, 255, 255, 145); border-bottom-left-radius: 20px; border-bottom-right-radius: 20px; }
QProgressBar#storageProgress { background-color: rgba(116, 136, 150, 42); }

QFrame#textPreviewPopup, QFrame#imageViewerPopup { background-color: rgba(246, 250, 249, 218); border: 1px solid rgba(255, 255, 255, 235); }
QFrame#textPreviewHeader, QFrame#imageViewerHeader { background-color: rgba(255, 255, 255, 145); border-bottom: 1px solid rgba(255, 255, 255, 205); }
QFrame#textPreviewBody, QFrame#imageViewerBody, QScrollArea#imageViewerScroll, QScrollArea#imageViewerScroll > QWidget > QWidget { background-color: rgba(248, 251, 250, 112); }
QTextEdit#textPreviewViewer, QPlainTextEdit#textPreviewViewer { color: #22303A; background-color: rgba(255, 255, 255, 125); border: 1px solid rgba(255, 255, 255, 218); border-radius: 13px; }
)QSS");

} // namespace quillora
