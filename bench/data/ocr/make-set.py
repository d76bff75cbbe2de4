#!/usr/bin/env python3
"""Remakes the text-recognition evaluation set in this folder.

Every screenshot is a real rendering: headless Chromium draws the HTML pages
below at device scale 1 or 2, and xterm under Xvfb is captured with
ImageMagick's import. Beside each image, NAME.txt holds the text it shows, one
line per visible line or block. A few images get JPEG, WEBP and GIF copies.
The hard kinds (hard_kinds.py) add terminals in bitmap fonts, dark editors
highlighted by Pygments, dashboards and chats.

kinds.tsv names every image's kind and whether the recogniser is tuned on it
("tune") or it is kept apart for reporting ("held"); ocr_bench reads it.

Needs: chromium, xterm, xvfb, xdotool, imagemagick, webp, python3-pygments,
fonts-dejavu-core, fonts-liberation2, fonts-noto-core, xfonts-base (only to
remake the set). fonts-noto-core makes Noto Sans the desktop's sans-serif
font, which changes how the program's own windows look in the end-to-end
tests: remove it and fonts-liberation2 again once the set is made.
Usage: bench/data/ocr/make-set.py [NAME...]   (writes into its own folder;
       with names, remakes only those images)
"""
import html
import html.parser
import hard_kinds
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

BLOCK_TAGS = {"p", "div", "li", "h1", "h2", "h3", "h4", "tr", "pre", "br", "nav", "header", "footer", "main"}
INLINE_TAGS = {"span", "a", "b", "small", "label", "button", "td", "th"}


class VisibleText(html.parser.HTMLParser):
    """The text a page shows: everything outside <style> and <head>, with a
    line break at every block and a space around every inline element."""

    def __init__(self):
        super().__init__()
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("style", "head", "script"):
            self.skip += 1
        elif tag in BLOCK_TAGS:
            self.parts.append("\n")
        elif tag in INLINE_TAGS:
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("style", "head", "script"):
            self.skip -= 1
        elif tag in BLOCK_TAGS:
            self.parts.append("\n")
        elif tag in INLINE_TAGS:
            self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)

    def text(self):
        lines = [" ".join(line.split()) for line in "".join(self.parts).split("\n")]
        return "\n".join(line for line in lines if line) + "\n"


def page(style, body):
    return f"<!doctype html><html><head><meta charset='utf-8'><style>{style}</style></head><body>{body}</body></html>"


ARTICLE = page(
    """body{margin:0;font-family:'Liberation Serif';background:#fff;color:#222}
    header{background:#f4f4f4;border-bottom:1px solid #ddd;padding:10px 40px;font-family:'Liberation Sans';font-size:14px}
    header a{margin-right:18px;color:#0645ad;display:inline}
    main{padding:10px 40px;width:760px}
    h1{font-size:30px;margin:10px 0}
    p{font-size:17px;line-height:1.5;margin:8px 0}
    small{color:#666;font-family:'Liberation Sans';font-size:13px;display:block}""",
    """<header><a>Home</a> <a>Science</a> <a>Travel</a> <a>Opinion</a> <a>Subscribe</a></header>
    <main><h1>Harbour city plans new ferry routes</h1>
    <small>Published 14 March 2024 by Martina Keller, transport reporter</small>
    <p>The council approved three additional ferry routes on Tuesday, connecting the northern
    suburbs with the old harbour and the university campus.</p>
    <p>Commuters currently spend an average of 48 minutes on crowded buses. The new boats will
    run every fifteen minutes during the morning and evening peak.</p>
    <p>Construction of two floating piers begins in June and should be finished before the
    autumn term. The project costs about 12 million euros.</p>
    <p>Residents can comment on the timetable until 30 April on the council website.</p></main>""")

DARK_BLOG = page(
    """body{margin:0;background:#121212;color:#e0e0e0;font-family:'Noto Sans';padding:30px 50px}
    h1{font-size:26px;color:#fff} h2{font-size:19px;color:#8ab4f8;margin-top:22px}
    p{font-size:15px;line-height:1.55;width:700px;margin:6px 0}
    small{color:#9e9e9e;font-size:12px;display:block}""",
    """<h1>Notes on backing up a home server</h1><small>Posted in Infrastructure, 6 minute read</small>
    <h2>Why snapshots are not backups</h2>
    <p>A snapshot lives on the same disks as the data it protects. When the pool fails,
    every snapshot fails with it, so keep at least one copy on another machine.</p>
    <h2>The schedule I use</h2>
    <p>Hourly snapshots are kept for two days, daily ones for a month, and a weekly archive
    is sent to a friend's house over an encrypted tunnel.</p>
    <p>Restoring a single folder takes under a minute; restoring everything takes an evening.</p>""")

EDITOR_DARK = page(
    """body{margin:0;background:#1e1e1e;font-family:'DejaVu Sans Mono';font-size:13px;color:#d4d4d4;display:flex}
    .side{width:200px;background:#252526;height:100vh;padding:8px 12px;font-family:'DejaVu Sans';font-size:12px;color:#ccc}
    .side div{padding:3px 0} .code{padding:8px 16px} pre{margin:0;line-height:19px;font-family:inherit}
    .k{color:#569cd6}.s{color:#ce9178}.c{color:#6a9955}.f{color:#dcdcaa}.t{color:#4ec9b0}""",
    """<div class=side><div>EXPLORER</div><div>src</div><div>parser.py</div><div>lexer.py</div>
    <div>tokens.py</div><div>README.md</div></div><div class=code><pre>
<span class=k>import</span> re
<span class=k>from</span> tokens <span class=k>import</span> Token, KEYWORDS

<span class=c># Splits source text into tokens, skipping comments.</span>
<span class=k>class</span> <span class=t>Lexer</span>:
    <span class=k>def</span> <span class=f>__init__</span>(self, source):
        self.source = source
        self.position = 0

    <span class=k>def</span> <span class=f>tokens</span>(self):
        pattern = re.compile(<span class=s>r"\\s*(\\d+|\\w+|.)"</span>)
        <span class=k>for</span> match <span class=k>in</span> pattern.finditer(self.source):
            word = match.group(1)
            <span class=k>if</span> word <span class=k>in</span> KEYWORDS:
                <span class=k>yield</span> Token(<span class=s>"keyword"</span>, word)
            <span class=k>else</span>:
                <span class=k>yield</span> Token(<span class=s>"name"</span>, word)
</pre></div>""")

EDITOR_LIGHT = page(
    """body{margin:0;background:#fff;font-family:'Liberation Mono';font-size:13px;color:#333}
    .tabs{background:#ececec;font-family:'Liberation Sans';font-size:12px;padding:6px 10px;color:#444}
    pre{margin:0;padding:10px 20px;line-height:18px;font-family:inherit}
    .k{color:#0000ff}.s{color:#a31515}.c{color:#008000}""",
    """<div class=tabs>invoice.js — billing</div><pre>
<span class=c>// Adds tax to every line of an invoice and returns the total.</span>
<span class=k>export function</span> invoiceTotal(lines, taxRate) {
  <span class=k>let</span> total = 0;
  <span class=k>for</span> (<span class=k>const</span> line <span class=k>of</span> lines) {
    total += line.quantity * line.price;
  }
  <span class=k>return</span> Math.round(total * (1 + taxRate) * 100) / 100;
}

<span class=k>export const</span> currency = <span class=s>"EUR"</span>;
</pre>""")

CHAT_LIGHT = page(
    """body{margin:0;background:#fff;font-family:'Liberation Sans';font-size:14px;display:flex}
    .list{width:230px;background:#f5f6f8;height:100vh;border-right:1px solid #ddd}
    .list div{padding:10px 14px;border-bottom:1px solid #e6e6e6;color:#333}
    .list small{color:#888;font-size:12px}
    .chat{padding:16px;width:600px}
    .msg{max-width:380px;padding:8px 12px;border-radius:14px;margin:8px 0;line-height:1.35}
    .in{background:#e9e9eb;color:#111}.out{background:#0b84ff;color:#fff;margin-left:auto}
    .time{color:#999;font-size:11px;text-align:center}""",
    """<div class=list><div>Design team<br><small>Sara: see you at ten</small></div>
    <div>Lucas Moreau<br><small>Thanks for the photos</small></div><div>Family<br><small>Dinner on Sunday?</small></div></div>
    <div class=chat><div class=time>Today 09:41</div>
    <div class="msg in">Did you get the new logo files from the printer?</div>
    <div class="msg out">Yes, they arrived this morning. The blue looks much darker than on screen.</div>
    <div class="msg in">Can you send me a photo so I can compare it with the proof?</div>
    <div class="msg out">Sure, give me five minutes.</div>
    <div class="msg in">Great, see you at ten for the review meeting.</div></div>""")

CHAT_DARK = page(
    """body{margin:0;background:#17212b;font-family:'DejaVu Sans';font-size:14px;color:#f5f5f5;padding:14px 24px}
    .head{font-size:16px;font-weight:bold;padding-bottom:4px} .head small{color:#6d7f8f;font-weight:normal;font-size:12px;display:block}
    .msg{max-width:420px;padding:8px 12px;border-radius:10px;margin:9px 0;line-height:1.35}
    .in{background:#182533}.out{background:#2b5278;margin-left:auto}""",
    """<div class=head>Climbing club<small>14 members, 3 online</small></div>
    <div class="msg in">Weather looks good for Saturday, who is driving to the crag?</div>
    <div class="msg out">I can take three people, leaving the station at eight.</div>
    <div class="msg in">Count me in. Should I bring the second rope?</div>
    <div class="msg out">Yes please, and the small cams if you still have them.</div>""")

DIALOG_DIMMED = page(
    """body{margin:0;font-family:'Liberation Sans';background:#fff}
    .page{padding:20px 40px;color:#bbb;font-size:15px}
    .shade{position:fixed;inset:0;background:rgba(0,0,0,0.45)}
    .dialog{position:fixed;left:330px;top:170px;width:460px;background:#fff;border-radius:10px;padding:22px 26px;
      box-shadow:0 10px 40px rgba(0,0,0,.5);color:#222}
    .dialog h3{margin:0 0 10px;font-size:18px} .dialog p{font-size:14px;line-height:1.45;margin:6px 0}
    .buttons{margin-top:18px;text-align:right} button{font-size:14px;padding:7px 16px;margin-left:8px;border-radius:6px;border:1px solid #bbb;background:#f2f2f2}
    button.primary{background:#d93025;color:#fff;border-color:#d93025}""",
    """<div class=page><h2>Project files</h2><p>Budget overview spreadsheet</p><p>Meeting agenda draft</p></div>
    <div class=shade></div>
    <div class=dialog><h3>Delete the folder Archive 2023?</h3>
    <p>The folder and its 214 files will be moved to the trash. You can restore them within thirty days.</p>
    <div class=buttons><button>Cancel</button><button class=primary>Delete folder</button></div></div>""")

SETTINGS = page(
    """body{margin:0;font-family:'DejaVu Sans';font-size:12px;background:#ececec;color:#222;padding:18px}
    .win{background:#f7f7f7;border:1px solid #c8c8c8;border-radius:8px;width:560px;padding:16px 20px}
    h4{margin:4px 0 10px;font-size:13px} .row{display:flex;justify-content:space-between;padding:6px 0;border-bottom:1px solid #e2e2e2}
    label{display:inline} .v{color:#555}
    .hint{color:#777;font-size:11px;margin-top:10px}""",
    """<div class=win><h4>General</h4>
    <div class=row><label>Start at login</label><span class=v>Enabled</span></div>
    <div class=row><label>Check for updates</label><span class=v>Weekly</span></div>
    <div class=row><label>Keyboard shortcut</label><span class=v>Shift Control Space</span></div>
    <div class=row><label>Language</label><span class=v>English</span></div>
    <div class=row><label>Download folder</label><span class=v>Documents</span></div>
    <div class=row><label>Show notifications</label><span class=v>Only for mentions</span></div>
    <div class=hint>Changes are saved automatically and apply to every window.</div></div>""")

NAV_BAR = page(
    """body{margin:0;font-family:'Noto Sans';background:#fafafa;color:#202124}
    nav{background:#202124;color:#fff;padding:12px 30px;font-size:14px}
    nav a{margin-right:22px;display:inline;color:#fff}
    .banner{background:#1a73e8;color:#fff;padding:14px 30px;font-size:15px}
    main{padding:16px 30px;width:800px} h2{font-size:22px;margin:6px 0} p{font-size:14px;line-height:1.5}
    footer{background:#3c4043;color:#e8eaed;padding:10px 30px;font-size:12px}""",
    """<nav><a>Products</a> <a>Pricing</a> <a>Documentation</a> <a>Support</a> <a>Sign in</a></nav>
    <div class=banner>Maintenance window tonight from 22:00 to 23:30 UTC</div>
    <main><h2>Deploy your application in minutes</h2>
    <p>Connect a repository, choose a region and press deploy. Every push to the main branch
    builds a fresh release and keeps the previous one ready for rollback.</p>
    <p>Plans start at 9 dollars per month and include custom domains and free certificates.</p></main>
    <footer>Privacy policy · Terms of service · Status page · Contact sales</footer>""")

INBOX = page(
    """body{margin:0;font-family:'Liberation Sans';font-size:13px;background:#fff;color:#202020}
    .bar{background:#e8eef7;padding:8px 16px;font-size:13px;color:#333}
    .mail{display:flex;padding:9px 16px;border-bottom:1px solid #eee}
    .from{width:170px;font-weight:bold} .subj{width:520px} .date{color:#666}
    .unread{background:#f2f6fc}""",
    """<div class=bar>Inbox 24 unread</div>
    <div class="mail unread"><span class=from>GitHub</span><span class=subj>Your pull request was merged into main</span><span class=date>10:24</span></div>
    <div class=mail><span class=from>Anna Schmidt</span><span class=subj>Slides for the quarterly review</span><span class=date>09:58</span></div>
    <div class="mail unread"><span class=from>Booking service</span><span class=subj>Your reservation in Lisbon is confirmed</span><span class=date>Yesterday</span></div>
    <div class=mail><span class=from>Electricity company</span><span class=subj>Invoice for February is available</span><span class=date>Mar 2</span></div>
    <div class=mail><span class=from>Tom Becker</span><span class=subj>Re: bicycle repair on Thursday</span><span class=date>Mar 1</span></div>
    <div class=mail><span class=from>Library</span><span class=subj>Reminder: two books are due next week</span><span class=date>Feb 28</span></div>""")

SPREADSHEET = page(
    """body{margin:0;font-family:'Liberation Sans';font-size:13px;background:#fff;padding:10px}
    table{border-collapse:collapse} td,th{border:1px solid #d0d0d0;padding:4px 10px;text-align:left}
    th{background:#f1f3f4;font-weight:normal;color:#555} .n{text-align:right}""",
    """<table><tr><th>Month</th><th>Region</th><th>Orders</th><th>Revenue</th><th>Returns</th></tr>
    <tr><td>January</td><td>North</td><td class=n>1240</td><td class=n>38,420.50</td><td class=n>31</td></tr>
    <tr><td>February</td><td>North</td><td class=n>1105</td><td class=n>34,987.10</td><td class=n>27</td></tr>
    <tr><td>March</td><td>South</td><td class=n>1512</td><td class=n>47,310.00</td><td class=n>44</td></tr>
    <tr><td>April</td><td>South</td><td class=n>998</td><td class=n>30,112.75</td><td class=n>19</td></tr>
    <tr><td>May</td><td>West</td><td class=n>1377</td><td class=n>42,806.40</td><td class=n>36</td></tr>
    <tr><td>Total</td><td>All</td><td class=n>6232</td><td class=n>193,636.75</td><td class=n>157</td></tr></table>""")

LANDING = page(
    """body{margin:0;min-height:100vh;font-family:'DejaVu Sans';color:#fff;background:linear-gradient(135deg,#ff6a00,#ee0979 50%,#7b2ff7)}
    .hero{padding:40px 60px;width:800px} h1{font-size:36px;margin:0 0 12px} p{font-size:17px;line-height:1.5}
    button{font-size:16px;padding:10px 22px;border-radius:24px;border:0;background:#ffd23f;color:#3a0ca3;margin-right:12px}
    .cards{display:flex;padding:0 60px} .card{background:rgba(255,255,255,.18);padding:14px;margin-right:14px;border-radius:10px;width:210px;font-size:14px}""",
    """<div class=hero><h1>Plan trips together with friends</h1>
    <p>Share ideas, vote on places to stay and split every bill without spreadsheets.</p>
    <button>Start planning</button><button>Watch the tour</button></div>
    <div class=cards><div class=card>Shared maps with notes</div><div class=card>Group budget in any currency</div>
    <div class=card>Offline tickets and bookings</div></div>""")

FORM = page(
    """body{margin:0;font-family:'Noto Sans';background:#f0f2f5;padding:30px}
    .box{background:#fff;width:420px;padding:24px;border-radius:8px;box-shadow:0 2px 6px rgba(0,0,0,.15)}
    h3{margin:0 0 14px;font-size:20px;color:#1c1e21} label{display:block;font-size:13px;color:#606770;margin-top:10px}
    .in{border:1px solid #dddfe2;border-radius:6px;padding:9px;font-size:15px;color:#1c1e21;margin-top:4px}
    .err{color:#d93025;font-size:12px;margin-top:4px}
    button{width:100%;margin-top:16px;font-size:16px;padding:10px;background:#1877f2;color:#fff;border:0;border-radius:6px}""",
    """<div class=box><h3>Create your account</h3>
    <label>Email address</label><div class=in>maria.lopez@example.org</div>
    <label>Password</label><div class=in>••••••••••</div><div class=err>Password must contain at least one number</div>
    <label>Country</label><div class=in>Portugal</div>
    <button>Sign up</button></div>""")

SIDEBAR_APP = page(
    """body{margin:0;font-family:'Noto Sans';font-size:14px;display:flex;background:#fff;color:#1d1c1d}
    .side{width:220px;background:#3f0e40;color:#cfc3cf;height:100vh;padding:10px 0}
    .side div{padding:4px 16px} .side .team{color:#fff;font-weight:bold;font-size:16px;padding-bottom:12px}
    .side .active{background:#1164a3;color:#fff}
    .main{padding:12px 20px;width:640px} .who{font-weight:bold} .when{color:#616061;font-size:12px}
    .post{margin-bottom:14px;line-height:1.4}
    .toast{position:fixed;right:20px;bottom:20px;background:#323232;color:#fff;padding:10px 16px;border-radius:6px;font-size:13px}""",
    """<div class=side><div class=team>Northwind Labs</div><div>Threads</div><div>Mentions</div>
    <div># general</div><div class=active># releases</div><div># support</div><div>Direct messages</div></div>
    <div class=main><div class=post><span class=who>Priya Nair</span> <span class=when>11:05</span>
    <div>Version 2.4 is tagged, the installer builds are uploading now.</div></div>
    <div class=post><span class=who>Jonas Berg</span> <span class=when>11:12</span>
    <div>The changelog still mentions the old export dialog, can someone fix that before we publish?</div></div>
    <div class=post><span class=who>Priya Nair</span> <span class=when>11:14</span>
    <div>Fixed, thanks for spotting it.</div></div></div>
    <div class=toast>Reminder: release review at 15:00</div>""")

CALENDAR_DARK = page(
    """body{margin:0;background:#202124;color:#e8eaed;font-family:'Liberation Sans';font-size:13px;padding:14px}
    h3{margin:0 0 10px;font-size:18px;font-weight:normal} table{border-collapse:collapse}
    td{border:1px solid #3c4043;width:150px;height:70px;vertical-align:top;padding:4px}
    .day{color:#9aa0a6;font-size:12px;display:block} .ev{display:block;background:#8ab4f8;color:#202124;border-radius:4px;padding:2px 4px;margin-top:3px;font-size:12px}""",
    """<h3>September 2024</h3><table><tr>
    <td><span class=day>Mon 9</span><span class=ev>Dentist 08:30</span></td>
    <td><span class=day>Tue 10</span><span class=ev>Team standup</span></td>
    <td><span class=day>Wed 11</span></td>
    <td><span class=day>Thu 12</span><span class=ev>Flight to Oslo</span></td>
    <td><span class=day>Fri 13</span><span class=ev>Conference day</span></td></tr><tr>
    <td><span class=day>Mon 16</span><span class=ev>Budget review</span></td>
    <td><span class=day>Tue 17</span></td>
    <td><span class=day>Wed 18</span><span class=ev>Yoga class</span></td>
    <td><span class=day>Thu 19</span><span class=ev>Parents evening</span></td>
    <td><span class=day>Fri 20</span></td></tr></table>""")

ALERT_DARK = page(
    """body{margin:0;background:#1c1c1e;font-family:'DejaVu Sans';color:#8e8e93;font-size:14px}
    .page{padding:24px 40px} .shade{position:fixed;inset:0;background:rgba(0,0,0,0.5)}
    .alert{position:fixed;left:260px;top:120px;width:300px;background:#2c2c2e;border-radius:12px;padding:18px;color:#fff;text-align:center}
    .alert p{font-size:13px;color:#d1d1d6;line-height:1.4} .btns{display:flex;justify-content:space-around;margin-top:12px;color:#0a84ff;font-size:15px}""",
    """<div class=page><h2>Downloads</h2><p>holiday-photos.zip</p><p>tax-return-2023.pdf</p></div><div class=shade></div>
    <div class=alert><b>Replace existing file?</b><p>A file named report.pdf already exists in this folder. Replacing it will overwrite its contents.</p>
    <div class=btns><span>Keep both</span><span>Replace</span></div></div>""")

TERMINAL_TEXT = """$ ls -l projects
total 16
drwxr-xr-x 5 anna staff 4096 Mar 12 09:14 compiler
drwxr-xr-x 3 anna staff 4096 Feb 28 17:40 garden-planner
-rw-r--r-- 1 anna staff 2211 Mar 10 11:02 notes.txt
$ git status
On branch feature/export
Changes not staged for commit:
  modified:   src/export/writer.c
  modified:   tests/test_writer.c
$ make test
cc -O2 -Wall -c src/export/writer.c -o build/writer.o
running 42 tests
all tests passed in 0.84 seconds
$ ping -c 2 example.com
64 bytes from 93.184.216.34: icmp_seq=1 ttl=56 time=11.2 ms
64 bytes from 93.184.216.34: icmp_seq=2 ttl=56 time=10.9 ms
"""

# name, html, width, height, scale
PAGES = [
    ("article-light-1x", ARTICLE, 1000, 620, 1),
    ("article-light-2x", ARTICLE, 1000, 620, 2),
    ("blog-dark-1x", DARK_BLOG, 900, 560, 1),
    ("editor-dark-1x", EDITOR_DARK, 900, 420, 1),
    ("editor-dark-2x", EDITOR_DARK, 900, 420, 2),
    ("editor-light-1x", EDITOR_LIGHT, 760, 260, 1),
    ("chat-light-1x", CHAT_LIGHT, 860, 460, 1),
    ("chat-dark-2x", CHAT_DARK, 640, 380, 2),
    ("dialog-dimmed-1x", DIALOG_DIMMED, 1100, 520, 1),
    ("settings-1x", SETTINGS, 620, 330, 1),
    ("navbar-1x", NAV_BAR, 900, 420, 1),
    ("inbox-1x", INBOX, 900, 300, 1),
    ("spreadsheet-1x", SPREADSHEET, 560, 260, 1),
    ("landing-colour-1x", LANDING, 1000, 480, 1),
    ("form-2x", FORM, 500, 470, 2),
    ("sidebar-app-1x", SIDEBAR_APP, 900, 360, 1),
    ("calendar-dark-1x", CALENDAR_DARK, 820, 220, 1),
    ("alert-dark-2x", ALERT_DARK, 820, 420, 2),
]

# source image, copy name, extra convert arguments
COPIES = [
    ("article-light-1x.png", "article-light-1x-jpeg.jpg", ["-quality", "75"]),
    ("chat-light-1x.png", "chat-light-1x-webp.webp", ["-quality", "80"]),
    ("dialog-dimmed-1x.png", "dialog-dimmed-1x-gif.gif", []),
    ("editor-dark-1x.png", "editor-dark-1x-jpeg.jpg", ["-quality", "70"]),
    ("terminal-dark-1x.png", "terminal-dark-1x-gif.gif", []),
]


def render(name, source, width, height, scale, truth=None):
    with tempfile.TemporaryDirectory() as tmp:
        page_file = os.path.join(tmp, "page.html")
        with open(page_file, "w") as out:
            out.write(source)
        png = os.path.join(HERE, name + ".png")
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--no-first-run", "--hide-scrollbars", f"--user-data-dir={tmp}/profile",
                        f"--screenshot={png}", f"--window-size={width},{height}",
                        f"--force-device-scale-factor={scale}", "file://" + page_file],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if truth is None:
            parser = VisibleText()
            parser.feed(source)
            truth = parser.text()
        with open(os.path.join(HERE, name + ".txt"), "w") as out:
            out.write(truth)


def terminal(name, text, background, foreground, font="DejaVu Sans Mono", size=10):
    """xterm with a TrueType family at `size` points, or with a bitmap font
    of xfonts-base (a name such as "6x13") when `size` is 0."""
    display = ":87"
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "show.sh")
        with open(os.path.join(tmp, "text"), "w") as out:
            out.write(text)
        with open(script, "w") as out:
            out.write(f"printf '\\033[?25l'; cat {tmp}/text; sleep 30\n")   # hide the cursor
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1000x500x24", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            env = dict(os.environ, DISPLAY=display)
            font_args = ["-fn", font] if size == 0 else ["-fa", font, "-fs", str(size)]
            rows = text.count("\n") + 2
            xterm = subprocess.Popen(["xterm", "-geometry", f"80x{rows}+0+0", *font_args,
                                      "-bg", background, "-fg", foreground, "-b", "4", "-e", "sh", script], env=env)
            window = subprocess.run(["xdotool", "search", "--sync", "--class", "XTerm"], env=env, check=True,
                                    capture_output=True, text=True).stdout.split()[0]
            time.sleep(2)
            subprocess.run(["import", "-window", window, os.path.join(HERE, name + ".png")], env=env, check=True)
            xterm.kill()
            xterm.wait()
        finally:
            xvfb.kill()
            xvfb.wait()
    with open(os.path.join(HERE, name + ".txt"), "w") as out:
        out.write(text)


# The kinds of the images made above, all kept apart for reporting.
KINDS = {
    "terminal-dark-1x": "terminal-dark-1x", "terminal-dark-1x-gif": "terminal-dark-1x",
    "terminal-light-1x": "terminal-light-1x",
    "editor-dark-1x": "editor-dark", "editor-dark-2x": "editor-dark", "editor-dark-1x-jpeg": "editor-dark-jpeg",
    "editor-light-1x": "editor-light",
    "chat-light-1x": "chat-1x", "chat-light-1x-webp": "chat-1x", "chat-dark-2x": "chat-2x",
    "blog-dark-1x": "page-dark", "calendar-dark-1x": "page-dark", "alert-dark-2x": "page-dark",
    "landing-colour-1x": "page-colour", "navbar-1x": "page-colour", "sidebar-app-1x": "page-colour",
    "dialog-dimmed-1x": "dialog", "dialog-dimmed-1x-gif": "dialog",
}


def hard_images():
    """(name, kind, role, make) for every image of the hard kinds."""
    images = []
    for name, transcript, font, size, background, foreground, role in hard_kinds.TERMINALS:
        kind = "terminal-bitmap-1x" if size == 0 else "terminal-dark-1x"
        text = hard_kinds.TRANSCRIPTS[transcript]
        images.append((name, kind, role, lambda n=name, t=text, f=font, s=size, b=background, g=foreground:
                       terminal(n, t, b, g, f, s)))

    def editor(name, snippet, style, font, px, scale):
        source, truth = hard_kinds.editor_page(snippet, style, font, px)
        render(name, source, 860, 460, scale, truth)
    for name, snippet, style, font, px, scale, role in hard_kinds.EDITORS:
        images.append((name, "editor-dark", role, lambda n=name, a=(snippet, style, font, px, scale): editor(n, *a)))
    sources = {entry[0]: entry for entry in hard_kinds.EDITORS + hard_kinds.EDITOR_JPEG_SOURCES}
    for source, quality, role in hard_kinds.EDITOR_JPEGS:
        name = f"editor-jpeg-dark-1x-q{quality}-{source[-1]}"

        def copy(n=name, entry=sources[source], q=quality):
            with tempfile.TemporaryDirectory() as tmp:
                png = os.path.join(tmp, "source")
                editor(png, *entry[1:6])
                subprocess.run(["convert", png + ".png", "-quality", str(q), os.path.join(HERE, n + ".jpg")],
                               check=True)
                shutil.copyfile(png + ".txt", os.path.join(HERE, n + ".txt"))
        images.append((name, "editor-dark-jpeg", role, copy))

    def dashboard(name, index, dark):
        source, truth = hard_kinds.dashboard_page(index, dark)
        if not name.endswith("-gif"):
            return render(name, source, 800, 330, 1, truth)
        render(name, source, 800, 330, 1, truth)
        png = os.path.join(HERE, name + ".png")
        subprocess.run(["convert", png, os.path.join(HERE, name + ".gif")], check=True)
        os.remove(png)
    for name, index, dark, role in hard_kinds.DASHBOARD_IMAGES:
        images.append((name, "dashboard", role, lambda n=name, i=index, d=dark: dashboard(n, i, d)))

    for name, index, theme, role in hard_kinds.CHAT_IMAGES:
        def chat(n=name, i=index, t=theme):
            source, truth = hard_kinds.chat_page(i, t)
            render(n, source, 600, 380, 1, truth)
        images.append((name, "chat-1x", role, chat))
    return images


def write_kinds(hard):
    names = sorted({os.path.splitext(f)[0] for f in os.listdir(HERE) if f.endswith(".txt")} - {"kinds"})
    hard_roles = {name: (kind, role) for name, kind, role, _ in hard}
    with open(os.path.join(HERE, "kinds.tsv"), "w") as out:
        out.write("# image\tkind\trole (tune: tuned on; held: kept apart for reporting)\n")
        for name in names:
            kind, role = hard_roles.get(name, (KINDS.get(name, "page"), "held"))
            out.write(f"{name}\t{kind}\t{role}\n")


def main():
    for tool in ("chromium", "Xvfb", "xterm", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            sys.exit(f"make-set: {tool} is missing")
    wanted = set(sys.argv[1:])
    hard = hard_images()
    for name, source, width, height, scale in PAGES:
        if not wanted or name in wanted:
            render(name, source, width, height, scale)
    if not wanted or "terminal-dark-1x" in wanted:
        terminal("terminal-dark-1x", TERMINAL_TEXT, "black", "#e0e0e0")
    if not wanted or "terminal-light-1x" in wanted:
        terminal("terminal-light-1x", TERMINAL_TEXT.replace("make test", "make check"), "white", "black")
    for source, copy, args in COPIES:
        if wanted and os.path.splitext(copy)[0] not in wanted:
            continue
        subprocess.run(["convert", os.path.join(HERE, source), *args, os.path.join(HERE, copy)], check=True)
        shutil.copyfile(os.path.join(HERE, os.path.splitext(source)[0] + ".txt"),
                        os.path.join(HERE, os.path.splitext(copy)[0] + ".txt"))
    for name, _, _, make in hard:
        if not wanted or name in wanted:
            make()
    write_kinds(hard)


if __name__ == "__main__":
    main()
