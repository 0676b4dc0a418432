/*
 * Supplies the help text of a dialog control and converts the help tables to and from an editable
 * text file. The built-in entries are copied into a table list, the tables of zvFSPreDef.ini in
 * the base folder replace those of the same name, and lookups run on the result. The writer emits
 * the layout the loader parses: a bracketed table name, then a key, tabs and the text, with
 * further lines of the text indented by tabs. Key shortening, tab rules and escapes are shared by
 * both directions, so a change to one needs the same change in the other.
 */
#include "app/help_texts.h"

#include "filelist/columns.h"
#include "kvlib/debuglog.h"
#include "kvlib/profile.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"

namespace zv {

namespace {

// The one table name lookups accept. A table of the file under another name is loaded and kept but
// not searched by getMacroHelp.
constexpr const char* kDialogIdTable = "*dialogid*";

// Used for table names only: a file may write [*DIALOGID*] and still replace the built-in table.
// Control and dialog names are compared exactly.
bool sameAsciiName(std::string_view a, std::string_view b) {
  return kv::equalsIgnoreAsciiCase(kv::fromUtf8(a), kv::fromUtf8(b));
}

// Low byte first, to match the FF FE mark that preDefFileBytes puts at the start. A character
// outside the basic plane goes out as its two surrogate units.
void appendUtf16le(std::string& out, std::string_view utf8) {
  for (char16_t c : kv::fromUtf8(utf8)) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
}

// One line of a help text as the template writes it.
std::string escapeLine(std::string_view line) {
  std::string out;
  // The loader skips the whole run of tabs before a text, so a tab that belongs to the text would
  // be lost there. Only the first one needs the escape: what follows it is no longer part of that
  // run.
  if (!line.empty() && line.front() == '\t') {
    out += "\\t";
    line.remove_prefix(1);
  }
  for (char c : line) {
    // Doubling keeps a text that really begins with a backslash and a "t" apart from an escaped
    // tab: \temp is written as \\temp, which unescapeLine turns back into \temp.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string unescapeLine(std::string_view line) {
  std::string out;
  if (line.substr(0, 2) == "\\t") {
    out += '\t';
    line.remove_prefix(2);
  }
  for (size_t i = 0; i < line.size(); ++i) {
    // Only a pair is reduced to one. A single backslash stays as it is, so a hand-written
    // \docs\*.txt comes through unchanged.
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
    out += line[i];
  }
  return out;
}

// The list's help begins with a line per column: 《header》 and what it shows.
std::string fileListHelp() {
  std::string out = "ファイル一覧\n";
  // Built from the column table itself, so a new column brings its own help line without an edit
  // here.
  for (const ListColumn& c : kListColumnTable) out += std::string("《") + c.header + "》" + c.help + "\n";
  return out;
}

}  // namespace

// Each entry gives control, text and dialog. The dialog is needed because a control name can
// recur: IDOK closes the list in MFTList but starts reading the drives in DriveList. Entries of
// one dialog stand together, which lets preDefFileBytes write the dialog's name once for the
// group.
const std::vector<HelpEntry>& builtinHelpTable() {
  static const std::vector<HelpEntry> table{
      {"IDDP_HelpFontHeight", "ヘルプウィンドウのフォントのドット数", "ZorvikBase"},
      {"IDDB_DRIVELIST", "ファイル検索対象のドライブ一覧ダイアログを表示します。", "MFTList"},
      {"IDDB_OPTION", "設定ダイアログを表示します。", "MFTList"},
      {"IDDB_NTFSINFO", "NTFS情報ダイアログを表示します。\nこのドライブのNTFS情報を表示できます。", "MFTList"},
      {"IDDB_VERSION", "バージョン情報ダイアログを表示します。", "MFTList"},
      {"IDOK", "一覧を閉じます。", "MFTList"},
      {"IDDV_MFT",
       fileListHelp() + "\n" +
           "右クリック(Shift+F10)でメニューを表示します。\n《プロパテ"
           "ィ》プロパティを表示\n《ファイルを開く》《フォルダを開く》マウントされたボリュームのみ\n《パスをクリップボードへコピー》フルパ"
           "スをクリップボードにコピーします。\n《名前をクリップボードへコピー》\n\nキー操作\nF1 このヘルプ\nEnter・ダブルクリック ファ"
           "イルを開く／そのディレクトリのみ表示\nCtrl+C 選択行を見出し付きでコピー\nCtrl+Shift+C 選択行のフルパスをコピー\nHome・End "
           "先頭・末尾の行へ\nAlt+下線の文字 そのボタン\n\n",
       "MFTList"},
      {"IDDE_SEARCHFILE",
       "検索するファイル名。ここで入力した文字列を含むファイルのみ一覧に表示します。\nスペースで区切って複数の文字列を入力するとand検"
       "索になります。"
       "\n\n書き方 (語はスペースで区切り、すべてに合う行だけを表示します):\n"
       "《文字列》その文字列を含む (大文字と小文字、全角と半角は区別しません) 例 report  ﾌｧｲﾙ\n"
       "《\"語 語\"》引用符の中はスペースも含めてそのまま 例 \"annual report\"\n"
       "《!語》その語に合わない行 例 !draft\n"
       "《a|b》どれかに合う 例 jpg|png\n"
       "《* と ?》名前全体に合うワイルドカード 例 *.txt  report??.pdf\n"
       "《regex:》正規表現 (RE2、大文字小文字を区別しない) 例 regex:^img_[0-9]{8}\n"
       "《size:》ファイルサイズ (b kb mb gb tb、1024倍) 例 size:>1mb  size:10kb..2mb\n"
       "《dm:》タイムスタンプの日付 例 dm:2024  dm:2024-05-17  dm:>=2024-05-01  dm:2023-11..2024-02\n"
       "《ext:》拡張子 (ext: だけなら拡張子なし) 例 ext:jpg;jpeg;png\n"
       "《path:》ディレクトリ名と名前をつないだパス全体 例 path:\\docs\\*.txt\n"
       "《file: folder:》ファイルのみ、ディレクトリのみ\n"
       "《deleted:》削除済みのファイルのみ (!deleted: はその逆。オプションの「削除済みのファイルも表示」で読み込んだとき)\n"
       "使えない語があると一覧はそのままで、一覧の下の行に理由を表示します。",
       "MFTList"},
      {"IDDB_ClearSEARCHFILE", "検索するファイル名をクリアします。", "MFTList"},
      {"IDDE_SEARCHDIR",
       "検索するディレクトリ名。ここで入力した文字列を含むディレクトリのみ一覧に表示します。\nスペースで区切って複数の文字列を入力す"
       "るとand検索になります。\n\n検索ファイル名と同じ書き方が使えます。文字列、ワイルドカード、regex: はディレクトリのパスに、"
       "size: dm: ext: path: file: folder: deleted: は行そのものに合わせます。",
       "MFTList"},
      {"IDDB_ClearSEARCHDIR", "検索するディレクトリ名をクリアします。", "MFTList"},
      {"IDDS_MFTPosition", "強調表示されている項目番号 / 全項目数 が表示されます。", "MFTList"},
      {"IDDB_MFTMoveParent",
       "このファイルが格納されているディレクトリに移動します。\nただし、一覧内に親ディレクトリが無いときは移動しません。",
       "MFTList"},
      {"IDDB_MFTThisDir", "このディレクトリのファイルのみ一覧に表示します。", "MFTList"},
      {"IDDB_MFTParentDir", "親ディレクトリのファイルのみ一覧に表示します。", "MFTList"},
      {"IDDB_MFTResetDir", "全ファイルを表示します。", "MFTList"},
      {"IDDT_MFTAllEntries", "ディレクトリとファイルをすべて一覧に表示します。", "MFTList"},
      {"IDDT_MFTDirOnly", "ディレクトリのみ一覧に表示します。", "MFTList"},
      {"IDDT_MFTFileOnly", "ファイルのみ一覧に表示します。", "MFTList"},
      {"IDDT_MFTTreemap",
       "一覧の下にツリーマップを表示します (Ctrl+T)。\n面積が割り当てサイズ、色がファイルの種類です。", "MFTList"},
      {"IDDM_Treemap",
       "ツリーマップ: 一覧の絞り込みディレクトリ (無いときは各ドライブのルート) の全ファイルを、割り当てサイズに比例した面積で表示します。\n"
       "マウスを重ねるとパスとサイズ、クリックで一覧のその行へ移動、ダブルクリックでそれを含む一段下のディレクトリに絞り込みます。",
       "MFTList"},
      {"IDDB_EXTUSAGE", "一覧のファイルを拡張子ごとに集計します (ファイル数、ファイルサイズ、割り当てサイズ)。",
       "MFTList"},
      {"IDDS_MFTStatus", "読み込めなかったボリュームとレコードの数、このdirのみの制限、一覧の件数が表示されます。",
       "MFTList"},
      {"IDDB_SAVESCAN",
       "読み込んだボリュームのファイル情報を１つのファイルに保存します。\n保存したファイルは「イメージを追加…」"
       "やコマンドラインでドライブとして開けます。",
       "MFTList"},
      {"IDDV_DRIVE",
       "ドライブ一覧\n《ドライブ名》C:などのドライブ名です。\n《ラベル》ドライブにつけられたラベル名です。\n《FS》ファイルシステム名"
       "です。NTFSのみ処理できます。\n《総容量》ドライブの総容量(バイト単位)\n《空き容量》ドライブの空き容量(バイト単位)\n《ボリュー"
       "ム番号》ボリュームシリアル番号\n《ProductID》このドライブの製品名\n《備考》SSDの場合SSDと表示されます。\n《ボリューム名》Wind"
       "owsが管理している一意の名前です。\n\n検索対象にしたいドライブにチェックを入れてください。\n１つもチェックしないと強調表示され"
       "ているドライブが対象となります。\n\nCtrl C: 一覧内容をクリップボードへコピー",
       "DriveList"},
      {"IDDB_DriveAllSelect", "全ドライブを選択します。ただし、ドライブ名のついていないドライブは除きます。",
       "DriveList"},
      {"IDDB_DriveAllUnselect", "全ドライブを選択解除します。", "DriveList"},
      {"IDDS_DriveSelect", "「再読み込み」を押したときに読み込まれるドライブが表示されます。", "DriveList"},
      {"IDOK",
       "チェックされているドライブからファイル情報を読み取ります。\n１つもチェックされていない場合は強調表示されているドライブを対"
       "象とします。",
       "DriveList"},
      {"IDDT_DriveParallelLoad",
       "複数のドライブを並列で読み込み処理します。\nただし、同一HDDの別パーティションの場合は並列処理しません。",
       "DriveList"},
      {"IDDT_MFTExcludeSys",
       "ファイル一覧から$MFTなどの管理用ファイル・ディレクトリ、System Volume information, $Recycle.binなどを除外します。",
       "Option"},
      {"IDDT_MFTExcludeSysStream", "ファイル一覧から*:$I30:INDEX_ROOTなどの管理用ストリームを除外します。", "Option"},
      {"IDDT_MFTExcludeStream", "ファイル一覧からストリームを除外します。", "Option"},
      {"IDDT_MFTISearchNotSort",
       "インクリメンタルサーチ時など自動でソートを行いません。\nインクリメンタルサーチ時にファイル名でソートされると(たくさんのファ"
       "イルがあるときは時間がかかります)、キー入力に引っかかりを感じるようなときにチェックしてください。",
       "Option"},
      {"IDDT_MFTSizeUnits",
       "ファイル一覧のサイズ、クラスタ、dirサイズ、ツリーサイズをバイト数ではなくKB/MB/GB(小数1桁)で表示します。\n並べ替えは"
       "表示にかかわらずバイト数で行います。",
       "Option"},
      {"IDDT_MFTShowDeleted",
       "使用中でないMFTレコードのうち、まだファイル名を持つもの(削除済みのファイル)も一覧に表示します。\n注の欄に D と表示"
       "します。元のディレクトリが残っていないものは \\$OrphanFiles の下に表示します。\n変更すると読み込み済みのドライブを"
       "読み込み直します。",
       "Option"},
      {"IDDV_NTFSInfo", "NTFS情報を表示します。", "NTFSInfo"},
      {"IDDV_LoadingMFT", "MFT読み込み中の状況を表示します。", "loadingMFT"},
      {"IDDS_ICON", " ", "VersionDialog"},
      {"IDDS_VERSION", "バージョン番号が表示されます。", "VersionDialog"},
      {"IDDS_VERSIONMEMORY", "現在のメモリ使用量とピーク時のメモリ使用量が表示されます。", "VersionDialog"},
  };
  return table;
}

const std::vector<KeywordTable>& getBuiltinKeywordTable(const std::string& baseFolder) {
  // Filled on the first call only: the file is read once, and a baseFolder passed later has no
  // effect. The built-in table goes in first so that the file can replace it.
  static std::vector<KeywordTable> tables = [&] {
    std::vector<KeywordTable> t{{kDialogIdTable, builtinHelpTable()}};
    loadKeywordTableList(baseFolder + "/zvFSPreDef.ini", t);
    return t;
  }();
  return tables;
}

// Parses the whole file into a list of its own and merges that at the end. A file that cannot be
// read leaves the tables as they were, and a bad line costs that line or its table, not the rest
// of the file.
void loadKeywordTableList(const std::string& path, std::vector<KeywordTable>& tables) {
  std::vector<kv::TextLine> lines;
  if (!kv::readTextTable(path, lines)) return;
  std::vector<KeywordTable> read;
  KeywordTable* current = nullptr;
  std::string lastDialog;
  for (const kv::TextLine& l : lines) {
    std::string_view line(l.text);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) {
        ZV_DLOG("help file %s line %d: bad table header", path, l.number);
        // Without this the lines below a broken header would be added to the table before it. They
        // are now dropped until the next good header.
        current = nullptr;
        continue;
      }
      // Growing the vector can move its elements, which would leave an older pointer dangling;
      // taking the address of the new element each time avoids that. For "[*dialogid*]" the
      // bracket is at 11, so the name is the 10 characters from 1.
      current = &read.emplace_back(KeywordTable{std::string(line.substr(1, close - 1)), {}});
      // The first shortened key of a table must not inherit a dialog from the table above.
      lastDialog.clear();
      continue;
    }
    if (!current) {
      ZV_DLOG("help file %s line %d: text outside a table, ignored", path, l.number);
      continue;
    }
    if (line.front() == '\t') {  // a continuation line
      const size_t start = line.find_first_not_of('\t');
      // A line of tabs alone adds nothing, not even an empty line, and a continuation before the
      // first entry has no text to extend.
      if (current->entries.empty() || start == std::string_view::npos) continue;
      current->entries.back().text += '\n' + unescapeLine(line.substr(start));
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      ZV_DLOG("help file %s line %d: no tab after the key, ignored", path, l.number);
      continue;
    }
    std::string_view key = line.substr(0, tab);
    // Any number of tabs may separate key and text. With nothing after them the entry is kept with
    // an empty text.
    const size_t textStart = line.find_first_not_of('\t', tab);
    const std::string text = textStart == std::string_view::npos ? std::string() : unescapeLine(line.substr(textStart));
    HelpEntry e;
    const size_t dot = key.find('.');
    if (dot == std::string_view::npos) {
      e.control = std::string(key);
    } else {
      // A key that begins with the dot belongs to the dialog named last: after "MFTList.IDOK",
      // ".IDDV_MFT" means MFTList too. A key without a dot has no dialog and leaves the remembered
      // one alone.
      if (dot > 0) lastDialog = std::string(key.substr(0, dot));
      e.dialog = lastDialog;
      e.control = std::string(key.substr(dot + 1));
    }
    if (e.control.empty()) {
      ZV_DLOG("help file %s line %d: empty control name, ignored", path, l.number);
      continue;
    }
    e.text = text;
    current->entries.push_back(std::move(e));
  }
  for (KeywordTable& t : read) {
    bool replaced = false;
    for (KeywordTable& old : tables)
      if (sameAsciiName(old.name, t.name)) {
        // The entries are replaced as a whole, not merged: a control that the file's table leaves
        // out loses its built-in help. Of two tables with one name in the file, the later wins.
        old.entries = std::move(t.entries);
        replaced = true;
      }
    if (!replaced) tables.push_back(std::move(t));
  }
}

// An entry for this very dialog wins wherever it stands in the table; the first entry without a
// dialog is the fallback, usable only after the full scan. Entries for other dialogs do not count.
// No match gives nullopt, which differs from an entry whose text is empty.
std::optional<std::string> getMacroHelp(const std::vector<KeywordTable>& tables, std::string_view control,
                                        std::string_view dialog) {
  for (const KeywordTable& t : tables) {
    if (!sameAsciiName(t.name, kDialogIdTable)) continue;
    const HelpEntry* undated = nullptr;
    for (const HelpEntry& e : t.entries) {
      if (e.control != control) continue;
      if (e.dialog == dialog) return e.text;
      if (e.dialog.empty() && !undated) undated = &e;
    }
    if (undated) return undated->text;
  }
  return std::nullopt;
}

std::string preDefFileBytes(const std::vector<KeywordTable>& tables) {
  std::string out = "\xFF\xFE";
  auto put = [&](std::string_view s) { appendUtf16le(out, s); };
  for (const KeywordTable& t : tables) {
    put("[" + t.name + "]\r\n");
    // Mirrors the loader's lastDialog, including its reset at each table; if the two disagreed,
    // shortened keys would be read back under the wrong dialog.
    std::string remembered;
    for (const HelpEntry& e : t.entries) {
      std::string key;
      size_t width;
      if (e.dialog.empty()) {
        key = e.control;
        width = kv::fromUtf8(e.control).size() + 1;
      } else {
        key = (e.dialog != remembered ? e.dialog : std::string()) + "." + e.control;
        remembered = e.dialog;
        width = kv::fromUtf8(key).size();
      }
      // Lines the texts up at column 32 with tab stops of 8. ".IDOK" is 5 wide, so 34 / 8 gives 4
      // tabs; "MFTList.IDDB_DRIVELIST" is 22 wide and gets 2. Longer keys still need one tab as
      // the separator, and the signed type keeps widths above 39 from wrapping.
      const long tabs = std::max(1L, (39L - long(width)) / 8);
      put(key + std::string(size_t(tabs), '\t'));
      if (e.text.empty()) {
        put(" \r\n");
        continue;
      }
      bool first = true;
      std::string_view rest(e.text);
      while (true) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // Empty lines are left out, as the loader would skip them anyway: "a\n\nb" is written as
        // two lines and reads back as "a\nb".
        if (!line.empty()) {
          // Four tabs reach the same column 32, and the leading tab is what marks a continuation
          // for the loader.
          put((first ? "" : "\t\t\t\t") + escapeLine(line) + "\r\n");
          first = false;
        }
        // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut and
        // the loop would not end.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      if (first) put(" \r\n");  // a text of empty lines only
    }
    put("\r\n");
  }
  return out;
}

// The bytes are complete before the file is touched. The result is that of the write.
bool createPreDefFile(const std::string& path, const std::vector<KeywordTable>& tables) {
  return kv::writeFileAtomically(path, preDefFileBytes(tables));
}

}  // namespace zv
