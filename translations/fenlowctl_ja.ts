<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>Fenlowctl</name>
    <message>
        <source>Usage: fenlowctl [--folder DIR] COMMAND [ARGUMENTS]</source>
        <translation>使い方: fenlowctl [--folder DIR] コマンド [引数]</translation>
    </message>
    <message>
        <source>Processing:</source>
        <translation>処理:</translation>
    </message>
    <message>
        <source>the two folders and the rules in pass order</source>
        <translation>二つのフォルダと規則 (処理の順)</translation>
    </message>
    <message>
        <source>one pass now (--dry-run: only lists; --wait: until every program ends)</source>
        <translation>いま一回処理する (--dry-run: 一覧だけ、--wait: すべてのプログラムの終了まで待つ)</translation>
    </message>
    <message>
        <source>a pass each minute until SIGTERM or SIGINT; SIGHUP reads Fenlow.ini again</source>
        <translation>SIGTERM か SIGINT まで毎分処理する (SIGHUP で Fenlow.ini を読み直す)</translation>
    </message>
    <message>
        <source>Rules and folders:</source>
        <translation>規則とフォルダ:</translation>
    </message>
    <message>
        <source>the rules, numbered in pass order</source>
        <translation>規則の一覧 (処理の順に番号つき)</translation>
    </message>
    <message>
        <source>adds a rule</source>
        <translation>規則を追加する</translation>
    </message>
    <message>
        <source>the rule numbered N by rules list</source>
        <translation>rules list の番号 N の規則を削除する</translation>
    </message>
    <message>
        <source>registers the search and work folders in Fenlow.ini</source>
        <translation>検索フォルダと作業フォルダを Fenlow.ini に登録する</translation>
    </message>
    <message>
        <source>the rules of a legacy Jet AttFile.mdb (--replace, --code-page NAME)</source>
        <translation>以前の Jet 形式の AttFile.mdb の規則を取り込む (--replace, --code-page NAME)</translation>
    </message>
    <message>
        <source>History:</source>
        <translation>履歴:</translation>
    </message>
    <message>
        <source>what happened to each file, newest first, each entry numbered</source>
        <translation>各ファイルの処理履歴 (新しい順、番号つき)</translation>
    </message>
    <message>
        <source>entries from this local time on</source>
        <translation>この時刻以降</translation>
    </message>
    <message>
        <source>entries whose file name holds TEXT</source>
        <translation>ファイル名に TEXT を含むもの</translation>
    </message>
    <message>
        <source>the newest N entries</source>
        <translation>新しいものから N 件</translation>
    </message>
    <message>
        <source>only failures and programs that ended badly</source>
        <translation>失敗と異常終了したプログラムだけ</translation>
    </message>
    <message>
        <source>starts a failed program again for its file in the work folder</source>
        <translation>失敗したプログラムを作業フォルダのファイルで再実行する</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>オプション:</translation>
    </message>
    <message>
        <source>the program folder; by default the executable's when it holds Fenlow.ini, else ~/.local/share/Fenlow, made at its first use</source>
        <translation>プログラムフォルダ (省略時: Fenlow.ini のある実行ファイルのフォルダ、なければ ~/.local/share/Fenlow。初回に作成)</translation>
    </message>
    <message>
        <source>prints JSON (status, pass, history)</source>
        <translation>JSON で出力する (status, pass, history)</translation>
    </message>
    <message>
        <source>shows this help</source>
        <translation>このヘルプを表示する</translation>
    </message>
    <message>
        <source>shows the version</source>
        <translation>バージョンを表示する</translation>
    </message>
    <message>
        <source>Exit status:</source>
        <translation>終了コード:</translation>
    </message>
    <message>
        <source>done</source>
        <translation>正常終了</translation>
    </message>
    <message>
        <source>done, with failures (a file not moved, a program not started or ended badly)</source>
        <translation>失敗あり (移動できないファイル、起動できないか異常終了したプログラム)</translation>
    </message>
    <message>
        <source>could not run (wrong arguments, a program folder that cannot be used)</source>
        <translation>実行できない (引数の誤り、使えないプログラムフォルダ)</translation>
    </message>
</context>
</TS>
