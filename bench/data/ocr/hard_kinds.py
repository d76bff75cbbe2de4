"""The hard kinds of screenshot in the evaluation set: terminals with bitmap
and TrueType fonts, dark editors with syntax colours (also as JPEG), dashboards
of coloured tiles and badges (also as GIF) and chats with coloured bubbles.

Each entry names its image, its kind and whether it is tuned on ("tune") or
kept apart for reporting ("held"); the texts of tuning and held images differ.
"""
import html

# ---------------------------------------------------------------- terminals

TRANSCRIPTS = [
    """$ df -h /home /var
Filesystem      Size  Used Avail Use% Mounted on
/dev/nvme0n1p3  468G  301G  144G  68% /home
/dev/nvme0n1p2   49G   31G   16G  67% /var
$ du -sh Downloads Pictures Videos
2.3G    Downloads
18G     Pictures
57G     Videos
$ journalctl -u backup --since today | tail -n 3
Dec 14 02:00:01 atlas backup[8812]: starting nightly snapshot
Dec 14 02:07:45 atlas backup[8812]: copied 14382 files to storage
Dec 14 02:07:46 atlas backup[8812]: snapshot finished without errors
""",
    """$ python3 manage.py migrate
Operations to perform:
  Apply all migrations: accounts, billing, sessions
Running migrations:
  Applying billing.0007_invoice_due_date... OK
  Applying accounts.0012_profile_timezone... OK
$ python3 manage.py runserver 8080
Watching for file changes with StatReloader
System check identified no issues.
Starting development server at http://127.0.0.1:8080/
Quit the server with CONTROL-C.
""",
    """$ docker ps --format 'table {{.Names}}\\t{{.Status}}'
NAMES            STATUS
postgres-main    Up 3 days (healthy)
redis-cache      Up 3 days
nginx-proxy      Restarting (1) 12 seconds ago
$ docker logs nginx-proxy --tail 4
nginx: [emerg] cannot load certificate "/etc/ssl/shop.pem"
nginx: configuration file /etc/nginx/nginx.conf test failed
$ ls /etc/ssl
certs  private  openssl.cnf
""",
    """$ cargo build --release
   Compiling serde v1.0.193
   Compiling tokio v1.35.0
   Compiling weather-station v0.4.2 (/home/lena/weather-station)
warning: unused variable: `humidity`
  --> src/sensor.rs:48:13
    Finished release [optimized] target(s) in 41.87s
$ ./target/release/weather-station --port /dev/ttyUSB0
reading sensor every 30 seconds
temperature 21.4 pressure 1013 humidity 46
""",
    """$ ssh deploy@build-server
Last login: Fri Dec 11 16:22:09 2026 from 10.0.4.17
deploy@build-server:~$ systemctl status runner
* runner.service - Continuous integration runner
     Loaded: loaded (/etc/systemd/system/runner.service; enabled)
     Active: active (running) since Monday; 4 days ago
   Main PID: 1187 (runner)
     Memory: 212.6M
deploy@build-server:~$ uptime
 16:31:05 up 4 days,  2:14,  1 user,  load average: 0.42, 0.38, 0.35
""",
    """$ npm test
> bookshelf@2.1.0 test
> jest --coverage
PASS  src/catalog.test.js
PASS  src/loans.test.js
FAIL  src/reminders.test.js
  expected overdue notice for member 5521
Tests:       1 failed, 37 passed, 38 total
Time:        6.214 s
$ git stash && git checkout release
Switched to branch 'release'
""",
    """$ sudo apt upgrade
Reading package lists... Done
Building dependency tree... Done
Calculating upgrade... Done
The following packages will be upgraded:
  firefox-esr libssl3 openssl tzdata
4 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.
Need to get 72.4 MB of archives.
Do you want to continue? [Y/n] y
Fetched 72.4 MB in 9s (8104 kB/s)
""",
    """$ kubectl get pods -n payments
NAME                          READY   STATUS             RESTARTS
checkout-api-7d9f8c6b5-x2lqp  1/1     Running            0
ledger-worker-5b6c7d8e9-kq4zt 0/1     CrashLoopBackOff   7
fraud-scorer-66f7b9c4d-p8rws  1/1     Running            2
$ kubectl logs ledger-worker-5b6c7d8e9-kq4zt -n payments
error: database connection refused on port 5432
retrying in 30 seconds
""",
]

# name, transcript, font (bitmap name or TrueType family), size (TrueType), background, foreground, role
TERMINALS = [
    ("terminal-bitmap-1x-a", 0, "6x13", 0, "white", "black", "tune"),
    ("terminal-bitmap-1x-b", 1, "7x13", 0, "black", "#d0d0d0", "tune"),
    ("terminal-bitmap-1x-c", 2, "6x13", 0, "black", "#c0c0c0", "held"),
    ("terminal-bitmap-1x-d", 3, "7x14", 0, "white", "black", "held"),
    ("terminal-bitmap-1x-e", 4, "8x13", 0, "#002b36", "#93a1a1", "held"),
    ("terminal-bitmap-1x-f", 5, "9x15", 0, "#ffffdd", "#333333", "held"),
    ("terminal-bitmap-1x-g", 7, "6x13", 0, "#300a24", "white", "held"),
    ("terminal-truedark-1x-a", 0, "DejaVu Sans Mono", 9, "#1e1e1e", "#cccccc", "tune"),
    ("terminal-truedark-1x-b", 1, "Liberation Mono", 10, "black", "#00d000", "tune"),
    ("terminal-truedark-1x-c", 6, "DejaVu Sans Mono", 10, "#282a36", "#f8f8f2", "held"),
    ("terminal-truedark-1x-d", 7, "Liberation Mono", 9, "black", "#b0b0b0", "held"),
    ("terminal-truedark-1x-e", 2, "Noto Mono", 10, "#002b36", "#839496", "held"),
    ("terminal-truedark-1x-f", 4, "DejaVu Sans Mono", 9, "#2e3440", "#d8dee9", "held"),
]

# ---------------------------------------------------------------- dark editors

SNIPPETS = [
    ("python", "scheduler.py", ["jobs.py", "scheduler.py", "settings.py", "README.md"], '''import heapq
from datetime import datetime, timedelta

# Runs each job at its next due time, earliest first.
class Scheduler:
    def __init__(self, clock=datetime.now):
        self.clock = clock
        self.queue = []

    def add(self, job, every_minutes):
        due = self.clock() + timedelta(minutes=every_minutes)
        heapq.heappush(self.queue, (due, every_minutes, job))

    def run_pending(self):
        while self.queue and self.queue[0][0] <= self.clock():
            due, minutes, job = heapq.heappop(self.queue)
            job.run()
            self.add(job, minutes)
'''),
    ("go", "server.go", ["handlers.go", "server.go", "store.go", "go.mod"], '''package main

import (
    "encoding/json"
    "log"
    "net/http"
)

// Answers with the stock level of one product.
func stockHandler(store *Store) http.HandlerFunc {
    return func(w http.ResponseWriter, r *http.Request) {
        sku := r.URL.Query().Get("sku")
        level, err := store.Level(sku)
        if err != nil {
            http.Error(w, "unknown product", http.StatusNotFound)
            return
        }
        json.NewEncoder(w).Encode(map[string]int{"level": level})
    }
}
'''),
    ("rust", "parser.rs", ["main.rs", "parser.rs", "tokens.rs", "Cargo.toml"], '''use std::collections::HashMap;

/// Reads "key = value" lines, ignoring blanks and comments.
pub fn parse_settings(text: &str) -> HashMap<String, String> {
    let mut settings = HashMap::new();
    for line in text.lines() {
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        if let Some((key, value)) = line.split_once('=') {
            settings.insert(key.trim().to_string(), value.trim().to_string());
        }
    }
    settings
}
'''),
    ("typescript", "cart.ts", ["api.ts", "cart.ts", "checkout.ts", "package.json"], '''import { Product, Discount } from "./catalog";

export interface CartLine {
  product: Product;
  quantity: number;
}

// Sums the lines and applies the best single discount.
export function cartTotal(lines: CartLine[], discounts: Discount[]): number {
  const subtotal = lines.reduce((sum, line) => sum + line.product.price * line.quantity, 0);
  const best = Math.max(0, ...discounts.map((d) => d.amountFor(subtotal)));
  return Math.round((subtotal - best) * 100) / 100;
}

export const emptyCartMessage = "Your basket is empty";
'''),
    ("java", "LibraryService.java", ["Book.java", "LibraryService.java", "Member.java", "pom.xml"], '''package org.example.library;

import java.time.LocalDate;
import java.util.List;

public class LibraryService {
    private final LoanRepository loans;

    public LibraryService(LoanRepository loans) {
        this.loans = loans;
    }

    // Members may renew a loan twice unless someone reserved the book.
    public boolean renew(Loan loan, LocalDate today) {
        if (loan.renewals() >= 2 || loans.isReserved(loan.bookId())) {
            return false;
        }
        loans.save(loan.extendedFrom(today));
        return true;
    }
}
'''),
    ("c", "ring_buffer.c", ["main.c", "ring_buffer.c", "ring_buffer.h", "Makefile"], '''#include <stdlib.h>
#include "ring_buffer.h"

/* A fixed-size queue of samples; the oldest is dropped when full. */
struct ring_buffer *ring_create(size_t capacity)
{
    struct ring_buffer *ring = malloc(sizeof *ring);
    if (!ring)
        return NULL;
    ring->samples = calloc(capacity, sizeof(double));
    ring->capacity = capacity;
    ring->head = 0;
    ring->count = 0;
    return ring;
}

void ring_push(struct ring_buffer *ring, double sample)
{
    ring->samples[(ring->head + ring->count) % ring->capacity] = sample;
}
'''),
    ("ruby", "invoice_mailer.rb", ["invoice.rb", "invoice_mailer.rb", "routes.rb", "Gemfile"], '''class InvoiceMailer < ApplicationMailer
  default from: "billing@example.com"

  # Sends the monthly invoice with the PDF attached.
  def monthly(customer, invoice)
    @customer = customer
    @amount = invoice.total.round(2)
    attachments["invoice-#{invoice.number}.pdf"] = invoice.to_pdf
    mail(to: customer.email, subject: "Your invoice for #{invoice.month}")
  end

  def overdue_reminder(customer)
    @days = customer.days_overdue
    mail(to: customer.email, subject: "Payment reminder")
  end
end
'''),
    ("kotlin", "WeatherViewModel.kt", ["MainActivity.kt", "WeatherViewModel.kt", "Forecast.kt", "build.gradle"], '''package com.example.weather

import androidx.lifecycle.ViewModel
import kotlinx.coroutines.flow.MutableStateFlow

// Holds the forecast shown on the home screen.
class WeatherViewModel(private val repository: ForecastRepository) : ViewModel() {
    val forecast = MutableStateFlow<List<DailyForecast>>(emptyList())
    val errorMessage = MutableStateFlow<String?>(null)

    suspend fun refresh(city: String) {
        try {
            forecast.value = repository.weekAhead(city)
        } catch (error: NetworkException) {
            errorMessage.value = "Could not reach the weather service"
        }
    }
}
'''),
]

# name, snippet, pygments style, font family, font px, device scale, role
EDITORS = [
    ("editor-syntax-dark-1x-a", 0, "monokai", "DejaVu Sans Mono", 13, 1, "tune"),
    ("editor-syntax-dark-2x-b", 1, "dracula", "Liberation Mono", 13, 2, "tune"),
    ("editor-syntax-dark-1x-c", 2, "one-dark", "DejaVu Sans Mono", 13, 1, "held"),
    ("editor-syntax-dark-2x-d", 3, "native", "Liberation Mono", 12, 2, "held"),
    ("editor-syntax-dark-1x-e", 4, "gruvbox-dark", "Noto Mono", 13, 1, "held"),
    ("editor-syntax-dark-1x-f", 5, "nord", "Liberation Mono", 14, 1, "held"),
    ("editor-syntax-dark-2x-g", 6, "material", "DejaVu Sans Mono", 12, 2, "held"),
]

# source rendering, quality, role; the copies are the kind "editor-dark-jpeg"
EDITOR_JPEGS = [
    ("editor-syntax-dark-1x-a", 75, "tune"),
    ("editor-jpegsrc-dark-1x-h", 80, "tune"),
    ("editor-syntax-dark-1x-c", 70, "held"),
    ("editor-syntax-dark-1x-e", 80, "held"),
    ("editor-syntax-dark-1x-f", 85, "held"),
    ("editor-jpegsrc-dark-1x-i", 75, "held"),
]
# renderings made only to be copied as JPEG (their PNG is not kept)
EDITOR_JPEG_SOURCES = [
    ("editor-jpegsrc-dark-1x-h", 1, "vim", "DejaVu Sans Mono", 13, 1, "tune"),
    ("editor-jpegsrc-dark-1x-i", 7, "zenburn", "Liberation Mono", 13, 1, "held"),
]


def editor_page(snippet, style, font, px):
    from pygments import highlight
    from pygments.formatters import HtmlFormatter
    from pygments.lexers import get_lexer_by_name
    language, file_name, files, source = SNIPPETS[snippet]
    formatter = HtmlFormatter(style=style, nowrap=True)
    code = highlight(source, get_lexer_by_name(language), formatter)
    background = formatter.style.background_color or "#1e1e1e"
    lines = source.rstrip("\n").split("\n")
    numbers = "\n".join(str(i + 1) for i in range(len(lines)))
    page = f"""<!doctype html><html><head><meta charset='utf-8'><style>
    body{{margin:0;background:{background};color:#ddd;font-family:'{font}';font-size:{px}px;display:flex}}
    .side{{width:170px;background:rgba(0,0,0,.25);height:100vh;padding:8px 10px;font-family:'DejaVu Sans';font-size:12px;color:#aaa}}
    .side div{{padding:3px 0}} .tab{{font-family:'DejaVu Sans';font-size:12px;color:#eee;padding:6px 12px;background:rgba(255,255,255,.07)}}
    .gutter{{color:#6b6b6b;text-align:right;padding:8px 10px 0 6px}} pre{{margin:0;line-height:1.45;font-family:inherit}}
    .code{{padding:8px 12px 0 4px}} .row{{display:flex}}
    {formatter.get_style_defs('.hl')}
    </style></head><body><div class=side><div>EXPLORER</div>{''.join(f'<div>{html.escape(f)}</div>' for f in files)}</div>
    <div><div class=tab>{html.escape(file_name)}</div><div class=row><pre class=gutter>{numbers}</pre>
    <div class='code hl'><pre>{code}</pre></div></div></div></body></html>"""
    truth = "\n".join(["EXPLORER", *files, file_name, numbers, source.rstrip("\n")]) + "\n"
    return page, truth


# ---------------------------------------------------------------- dashboards

DASHBOARDS = [
    ("Shop overview", "Last 7 days", [
        ("Revenue", "48,210 EUR", "up 12 percent", "#2e7d32"), ("Orders", "1,384", "up 4 percent", "#1565c0"),
        ("Refunds", "37", "down 9 percent", "#c62828"), ("Visitors", "92,517", "steady", "#6a1b9a")],
        [("Payment gateway", "Healthy", "#43a047"), ("Search index", "Degraded", "#fb8c00"),
         ("Email delivery", "Outage", "#e53935"), ("Image storage", "Healthy", "#43a047")]),
    ("Support desk", "Today", [
        ("Open tickets", "214", "12 urgent", "#ef6c00"), ("Solved", "389", "up 21 percent", "#00897b"),
        ("First reply", "42 min", "goal 60 min", "#3949ab"), ("Satisfaction", "94%", "from 610 ratings", "#8e24aa")],
        [("Billing queue", "Busy", "#f4511e"), ("Shipping queue", "Normal", "#7cb342"),
         ("Returns queue", "Quiet", "#039be5"), ("Escalations", "Waiting", "#fdd835")]),
    ("Cluster health", "Region Frankfurt", [
        ("CPU usage", "63%", "12 nodes", "#d81b60"), ("Memory", "71%", "of 768 GiB", "#5e35b1"),
        ("Requests", "8,942/s", "peak 12,310", "#00838f"), ("Errors", "0.4%", "below budget", "#558b2f")],
        [("api-gateway", "Running", "#2e7d32"), ("billing-worker", "Failing", "#c62828"),
         ("search-indexer", "Pending", "#f9a825"), ("thumbnailer", "Running", "#2e7d32")]),
    ("Marketing campaigns", "November", [
        ("Newsletter opens", "41.7%", "of 23,904 sent", "#0277bd"), ("Clicks", "6,118", "up 8 percent", "#00695c"),
        ("Signups", "742", "goal 900", "#ad1457"), ("Unsubscribes", "129", "down 3 percent", "#4e342e")],
        [("Winter sale", "Active", "#388e3c"), ("Referral bonus", "Paused", "#757575"),
         ("Student discount", "Draft", "#1e88e5"), ("Black Friday", "Ended", "#6d4c41")]),
    ("Energy monitor", "Household", [
        ("Solar output", "18.4 kWh", "sunny morning", "#f9a825"), ("Grid import", "6.2 kWh", "night tariff", "#546e7a"),
        ("Battery", "82%", "charging", "#43a047"), ("Heat pump", "9.7 kWh", "flow 35 degrees", "#e64a19")],
        [("Inverter", "Online", "#2e7d32"), ("Wallbox", "Charging", "#1976d2"),
         ("Smart meter", "Offline", "#d32f2f"), ("Water heater", "Standby", "#9e9e9e")]),
    ("Release pipeline", "Build 4127", [
        ("Unit tests", "2,318 passed", "3 skipped", "#2e7d32"), ("Coverage", "87.2%", "up 0.6 points", "#0097a7"),
        ("Bundle size", "412 KB", "limit 450 KB", "#7b1fa2"), ("Lint warnings", "14", "down from 20", "#ef6c00")],
        [("Android", "Published", "#43a047"), ("iPhone", "In review", "#fb8c00"),
         ("Desktop", "Blocked", "#e53935"), ("Website", "Deployed", "#43a047")]),
    ("Fleet tracking", "Live", [
        ("Vehicles out", "57", "of 64", "#1565c0"), ("Deliveries", "1,906", "94% on time", "#2e7d32"),
        ("Delayed", "23", "traffic on A7", "#c62828"), ("Fuel used", "3,412 l", "down 5 percent", "#6d4c41")],
        [("Van 12", "Loading", "#8e24aa"), ("Truck 4", "Driving", "#00897b"),
         ("Van 31", "Breakdown", "#d32f2f"), ("Truck 9", "Parked", "#757575")]),
]

# name, dashboard, dark page, role; a name ending in -gif is kept as GIF
DASHBOARD_IMAGES = [
    ("dashboard-tiles-1x-a", 0, False, "tune"),
    ("dashboard-tiles-1x-b-gif", 1, True, "tune"),
    ("dashboard-tiles-1x-c", 2, True, "held"),
    ("dashboard-tiles-1x-d", 3, False, "held"),
    ("dashboard-tiles-1x-e-gif", 4, False, "held"),
    ("dashboard-tiles-1x-f-gif", 5, True, "held"),
    ("dashboard-tiles-1x-g", 6, False, "held"),
]


def dashboard_page(index, dark):
    title, period, tiles, badges = DASHBOARDS[index]
    page_bg, card_bg, text, muted = ("#121417", "#1d2126", "#e8e8e8", "#9aa0a6") if dark else \
        ("#f3f4f6", "#ffffff", "#1f2328", "#6b7280")
    tile_html = "".join(
        f"<div class=tile style='background:{colour}'><div class=tl>{html.escape(label)}</div>"
        f"<div class=tv>{html.escape(value)}</div><div class=tn>{html.escape(note)}</div></div>"
        for label, value, note, colour in tiles)
    badge_html = "".join(
        f"<div class=srow><span class=sn>{html.escape(name)}</span>"
        f"<span class=badge style='background:{colour}'>{html.escape(state)}</span></div>"
        for name, state, colour in badges)
    page = f"""<!doctype html><html><head><meta charset='utf-8'><style>
    body{{margin:0;background:{page_bg};color:{text};font-family:'Noto Sans';padding:16px 22px}}
    h2{{margin:0;font-size:19px}} .sub{{color:{muted};font-size:12px;margin-bottom:12px}}
    .tiles{{display:flex;gap:12px}} .tile{{width:170px;color:#fff;border-radius:8px;padding:10px 12px}}
    .tl{{font-size:12px;opacity:.9}} .tv{{font-size:24px;font-weight:bold;margin:2px 0}} .tn{{font-size:11px;opacity:.85}}
    .status{{background:{card_bg};border-radius:8px;margin-top:14px;padding:8px 14px;width:420px}}
    .srow{{display:flex;justify-content:space-between;padding:5px 0;font-size:13px}}
    .badge{{color:#fff;font-size:11px;font-weight:bold;padding:2px 9px;border-radius:10px}}
    </style></head><body><h2>{html.escape(title)}</h2><div class=sub>{html.escape(period)}</div>
    <div class=tiles>{tile_html}</div><div class=status><b>Services</b>{badge_html}</div></body></html>"""
    truth = [title, period]
    for label, value, note, _ in tiles:
        truth += [label, value, note]
    truth.append("Services")
    for name, state, _ in badges:
        truth.append(f"{name} {state}")
    return page, "\n".join(truth) + "\n"


# ---------------------------------------------------------------- chats

CHATS = [
    ("Hiking group", [
        ("in", "Anyone up for the ridge trail on Sunday morning?"), ("out", "Yes! What time do we meet at the car park?"),
        ("in", "Half past seven, bring water and a warm jacket."), ("out", "Perfect, I will pick up Marco on the way."),
        ("in", "The forecast says light rain after two.")]),
    ("Flat share", [
        ("in", "The heating engineer comes on Wednesday between nine and twelve."),
        ("out", "I work from home that day, I can let him in."),
        ("in", "Thanks, the invoice goes to the landlord this time."), ("out", "Good, remind me to check the radiator valve."),
        ("in", "Also we are out of dish soap again")]),
    ("Dr. Okafor's practice", [
        ("in", "Your appointment is confirmed for Thursday at 14:20."), ("out", "Thank you. Should I bring my vaccination card?"),
        ("in", "Yes please, and arrive ten minutes early to fill in the form."), ("out", "Will do, see you then."),
        ("in", "Reply CANCEL to cancel the appointment.")]),
    ("Mum", [
        ("in", "Did the parcel with the blue scarf arrive?"), ("out", "It came yesterday, it is beautiful. Thank you!"),
        ("in", "Grandpa asks if you are coming for his birthday in January."),
        ("out", "I booked the train already, arriving Friday evening."), ("in", "Wonderful, I will make the lemon cake.")]),
    ("Band rehearsal", [
        ("in", "Studio B is booked from six until nine tonight."), ("out", "Great, I finished the bass line for the second song."),
        ("in", "Can you also bring the spare cables and the tuner?"), ("out", "Sure, and I will record everything on my laptop."),
        ("in", "Drummer says he might be fifteen minutes late.")]),
    ("Project Falcon", [
        ("in", "The client moved the launch to the twentieth of March."),
        ("out", "Then we need the translations by the end of February."),
        ("in", "I will ask the agency for a quote tomorrow."), ("out", "Please include Spanish and Polish this time."),
        ("in", "Noted, sending the draft contract tonight.")]),
    ("Garden allotment", [
        ("in", "The tomatoes need watering while I am away."), ("out", "No problem, twice a week is enough?"),
        ("in", "Every second day if it stays this hot."), ("out", "Got it. Where do you keep the key for the shed?"),
        ("in", "Under the flower pot next to the gate.")]),
]

# name, chat, theme, role. Themes: page background, text, incoming bubble and text, outgoing bubble and text, font
CHAT_THEMES = {
    "blue": ("#ffffff", "#111", "#e5e5ea", "#111", "#0a84ff", "#fff", "Liberation Sans"),
    "green": ("#efeae2", "#111", "#ffffff", "#111", "#d9fdd3", "#111", "Noto Sans"),
    "purple": ("#f7f5fb", "#222", "#ece6f7", "#222", "#7c4dff", "#fff", "DejaVu Sans"),
    "dark": ("#0e1621", "#eee", "#182533", "#f0f0f0", "#2b5278", "#fff", "DejaVu Sans"),
    "teal": ("#ffffff", "#222", "#f1f3f4", "#222", "#00897b", "#fff", "Noto Sans"),
    "orange": ("#fffaf3", "#222", "#fde9d4", "#222", "#f57c00", "#fff", "Liberation Sans"),
}
CHAT_IMAGES = [
    ("chat-bubbles-1x-a", 0, "blue", "tune"),
    ("chat-bubbles-1x-b", 1, "green", "tune"),
    ("chat-bubbles-1x-c", 2, "purple", "held"),
    ("chat-bubbles-1x-d", 3, "dark", "held"),
    ("chat-bubbles-1x-e", 4, "teal", "held"),
    ("chat-bubbles-1x-f", 5, "orange", "held"),
    ("chat-bubbles-1x-g", 6, "blue", "held"),
]


def chat_page(index, theme):
    title, messages = CHATS[index]
    page_bg, text, in_bg, in_fg, out_bg, out_fg, font = CHAT_THEMES[theme]
    bubbles = "".join(
        f"<div class='msg {side}'>{html.escape(message)}<span class=t>{9 + i // 2}:{14 + 7 * i:02d}</span></div>"
        for i, (side, message) in enumerate(messages))
    page = f"""<!doctype html><html><head><meta charset='utf-8'><style>
    body{{margin:0;background:{page_bg};color:{text};font-family:'{font}';font-size:14px}}
    .head{{padding:10px 18px;font-weight:bold;font-size:15px;border-bottom:1px solid rgba(128,128,128,.3)}}
    .chat{{padding:6px 18px;width:560px}} .msg{{max-width:330px;padding:7px 11px;border-radius:16px;margin:7px 0;line-height:1.35}}
    .in{{background:{in_bg};color:{in_fg}}} .out{{background:{out_bg};color:{out_fg};margin-left:auto}}
    .t{{font-size:10px;opacity:.7;margin-left:8px}}</style></head><body><div class=head>{html.escape(title)}</div>
    <div class=chat>{bubbles}</div></body></html>"""
    truth = [title] + [f"{message} {9 + i // 2}:{14 + 7 * i:02d}" for i, (_, message) in enumerate(messages)]
    return page, "\n".join(truth) + "\n"
