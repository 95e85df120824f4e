'use strict';

// The Token analytics workspace: the persisted token usage of completed requests over 7 to 365
// days, read from the gateway's hourly buckets (the command when the route fails), as five
// totals, a calendar heatmap of 3-hour slots per day, an hourly chart of one chosen day and a
// breakdown by model. It loads only when the workspace is shown or on "Refresh"; no polling.
// Missing counters are never estimated. The rules come first (exported under node), then the
// workspace. Publishes `vellumoAnalytics` {refresh}.

(function analyticsScript(root) {
  const DEFAULT_API_BASE = 'http://127.0.0.1:11435/v1';
  const DEFAULT_DAYS = 90;
  const SLOTS = 8;
  const SLOT_HOURS = 3;
  const DEFAULT_WIDTH = 620;
  const BASE_GAP = 4;
  const DATE_LABEL_SPACING = 96;
  const MEASURE_LABELS = {
    total: 'total tokens',
    prompt: 'input tokens',
    completion: 'output tokens',
    requests: 'requests',
  };

  function count(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
  }

  function fullNumber(n) {
    return Math.round(count(n)).toLocaleString('en-US');
  }

  // 1,500,000 → 1.50M, 2,000,000 → 2M, 12,345 → 12.3K, 9,999 → 9,999.
  function compactNumber(n) {
    const value = count(n);
    if (value >= 1e6) {
      const digits = value >= 1e7 ? 1 : 2;
      return (value / 1e6).toFixed(digits).replace(/\.0+$/, '') + 'M';
    }
    if (value >= 10000) return (value / 1000).toFixed(1).replace(/\.0$/, '') + 'K';
    return fullNumber(value);
  }

  function twoDigits(n) {
    return String(n).padStart(2, '0');
  }

  // The local calendar date as YYYY-MM-DD.
  function dayKey(date) {
    return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
  }

  function dateOfKey(key) {
    const [y, m, d] = key.split('-').map(Number);
    return new Date(y, m - 1, d);
  }

  function measureValue(bucket, measure) {
    if (measure === 'prompt') return count(bucket.promptTokens);
    if (measure === 'completion') return count(bucket.completionTokens);
    if (measure === 'requests') return count(bucket.requests);
    return count(bucket.promptTokens) + count(bucket.completionTokens);
  }

  function modelName(bucket) {
    return typeof bucket.model === 'string' && bucket.model ? bucket.model : 'Unknown';
  }

  function usageUrl(apiBase, days) {
    const base = (typeof apiBase === 'string' && apiBase ? apiBase : DEFAULT_API_BASE).replace(/\/$/, '');
    return `${base}/vellumo/token-usage?days=${days}`;
  }

  // "All models" ("*") then the distinct models sorted; a chosen model no longer present falls
  // back to "*".
  function modelChoices(buckets, chosen) {
    const models = Array.from(new Set(buckets.map(modelName))).sort((a, b) => a.localeCompare(b));
    return { models, chosen: chosen !== '*' && models.includes(chosen) ? chosen : '*' };
  }

  function bucketsOf(buckets, model) {
    return model === '*' ? buckets : buckets.filter((b) => modelName(b) === model);
  }

  function average(sum, samples) {
    return count(samples) > 0 ? `${(count(sum) / count(samples)).toFixed(1)} tok/s` : 'Not reported';
  }

  function sum(buckets, field) {
    return buckets.reduce((total, b) => total + count(b[field]), 0);
  }

  // The five totals and the status line of the chosen buckets.
  function totalsView(buckets, days) {
    const requests = sum(buckets, 'requests');
    const metered = sum(buckets, 'meteredRequests');
    const prompt = sum(buckets, 'promptTokens');
    const completion = sum(buckets, 'completionTokens');
    let status = 'No completed requests recorded for the selected period. New usage will appear after the next successful inference.';
    if (requests > 0) {
      status = `Showing ${days} days · ${fullNumber(metered)} fully metered requests`;
      if (requests - metered !== 0) status += ` · ${fullNumber(requests - metered)} requests missing one or more token counters`;
    }
    return {
      input: { text: compactNumber(prompt), title: fullNumber(prompt) },
      output: { text: compactNumber(completion), title: fullNumber(completion) },
      requests: fullNumber(requests),
      prefill: average(sum(buckets, 'prefillTpsSum'), sum(buckets, 'prefillTpsSamples')),
      generation: average(sum(buckets, 'generationTpsSum'), sum(buckets, 'generationTpsSamples')),
      status,
    };
  }

  // Day key → eight slot values of the measure.
  function slotGrid(buckets, measure) {
    const grid = new Map();
    for (const bucket of buckets) {
      const at = new Date(count(bucket.hourStartMs) || NaN);
      if (Number.isNaN(at.getTime())) continue;
      const key = dayKey(at);
      if (!grid.has(key)) grid.set(key, new Array(SLOTS).fill(0));
      grid.get(key)[Math.floor(at.getHours() / SLOT_HOURS)] += measureValue(bucket, measure);
    }
    return grid;
  }

  // The `days` local day keys ending on the day of `nowMs`, oldest first.
  function periodDays(days, nowMs) {
    const now = new Date(nowMs);
    const out = [];
    for (let i = days - 1; i >= 0; i--) out.push(dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - i)));
    return out;
  }

  function daysPerColumn(days) {
    if (days <= 45) return 1;
    return days <= 120 ? 2 : 7;
  }

  const shortDay = (key, options) => dateOfKey(key).toLocaleDateString('en-US', options);

  function columnLabel(days) {
    if (days.length === 1) return shortDay(days[0], { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
    return `${shortDay(days[0], { month: 'short', day: 'numeric' })} – ` +
      shortDay(days[days.length - 1], { month: 'short', day: 'numeric', year: 'numeric' });
  }

  // Columns of days formed from the newest backwards (only the oldest may be short), oldest
  // first; each sums its days' slots and is keyed by its newest day.
  function heatColumns(dayKeys, grid) {
    const per = daysPerColumn(dayKeys.length);
    const columns = [];
    for (let end = dayKeys.length; end > 0; end -= per) {
      const days = dayKeys.slice(Math.max(0, end - per), end);
      const slots = new Array(SLOTS).fill(0);
      for (const key of days) (grid.get(key) || []).forEach((v, i) => { slots[i] += v; });
      columns.unshift({ key: days[days.length - 1], days, label: columnLabel(days), slots });
    }
    return columns;
  }

  // The 90th percentile of the positive cells; 0 when none.
  function heatScale(columns) {
    const values = columns.flatMap((c) => c.slots).filter((v) => v > 0).sort((a, b) => a - b);
    return values.length ? values[Math.floor((values.length - 1) * 0.9)] : 0;
  }

  function heatLevel(value, scale) {
    if (!(value > 0)) return 0;
    return Math.min(4, Math.max(1, Math.ceil((value / Math.max(1, scale)) * 4)));
  }

  // The selected day kept when shown, else the newest day with data, else today.
  function chooseDay(selected, dayKeys, grid) {
    if (selected && dayKeys.includes(selected)) return selected;
    for (let i = dayKeys.length - 1; i >= 0; i--) {
      if ((grid.get(dayKeys[i]) || []).some((v) => v > 0)) return dayKeys[i];
    }
    return dayKeys[dayKeys.length - 1];
  }

  function slotText(slot) {
    return `${twoDigits(slot * SLOT_HOURS)}:00–${twoDigits((slot + 1) * SLOT_HOURS)}:00`;
  }

  function cellLabel(column, slot, measure) {
    return `${column.label} · ${slotText(slot)}: ${fullNumber(column.slots[slot])} ${MEASURE_LABELS[measure]}`;
  }

  const clamp = (value, low, high) => Math.max(low, Math.min(high, value));

  // Cell and gap sizes, the hour labels, the date labels' columns and the marker's place.
  function heatLayout(width, columnCount, selectedIndex) {
    const area = width > 0 ? width : DEFAULT_WIDTH;
    const columns = Math.max(1, columnCount);
    const cell = clamp(Math.floor((area - (columns - 1) * BASE_GAP) / columns), 9, 26);
    const gap = columns === 1 ? BASE_GAP : clamp(Math.floor((area - columns * cell) / (columns - 1)), 2, 8);
    const pitch = cell + gap;
    const thin = pitch < 15;
    const hourLabels = [];
    for (let slot = 0; slot < SLOTS; slot++) hourLabels.push(thin && slot % 2 === 1 ? '' : `${twoDigits(slot * SLOT_HOURS)}:00`);
    const every = Math.max(1, Math.ceil(DATE_LABEL_SPACING / pitch));
    const dateColumns = [];
    for (let i = columns - 1; i >= 0; i -= every) dateColumns.push(i);
    return {
      cell,
      gap,
      hourLabels,
      dateColumns,
      gridWidth: columns * cell + (columns - 1) * gap,
      marker: selectedIndex >= 0 ? { left: selectedIndex * pitch, width: cell } : null,
    };
  }

  // The 24 bars of one day: heights in percent and tooltips, the captions and the heading.
  function hourlyView(buckets, day, measure) {
    const hours = new Array(24).fill(0);
    let requests = 0;
    for (const bucket of buckets) {
      const at = new Date(count(bucket.hourStartMs) || NaN);
      if (Number.isNaN(at.getTime()) || dayKey(at) !== day) continue;
      hours[at.getHours()] += measureValue(bucket, measure);
      requests += count(bucket.requests);
    }
    const max = Math.max(1, ...hours);
    const total = hours.reduce((a, b) => a + b, 0);
    const label = MEASURE_LABELS[measure];
    const long = dateOfKey(day).toLocaleDateString('en-US', { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
    return {
      heading: `${long} · ${fullNumber(total)} ${label} · ${fullNumber(requests)} requests`,
      bars: hours.map((value, hour) => ({
        height: Math.max(2, Math.round((value / max) * 100)),
        title: `${twoDigits(hour)}:00 · ${fullNumber(value)} ${label}`,
        caption: hour % 3 === 0 ? twoDigits(hour) : '',
      })),
    };
  }

  // Per model, in tokens whatever the measure, largest first.
  function modelBreakdown(buckets) {
    const byModel = new Map();
    for (const bucket of buckets) {
      const name = modelName(bucket);
      const row = byModel.get(name) || { model: name, prompt: 0, completion: 0, requests: 0 };
      row.prompt += count(bucket.promptTokens);
      row.completion += count(bucket.completionTokens);
      row.requests += count(bucket.requests);
      byModel.set(name, row);
    }
    const rows = Array.from(byModel.values()).sort((a, b) => (b.prompt + b.completion) - (a.prompt + a.completion));
    const largest = rows.length ? Math.max(1, rows[0].prompt + rows[0].completion) : 1;
    return rows.map((r) => ({
      model: r.model,
      total: `${compactNumber(r.prompt + r.completion)} tok`,
      percent: ((r.prompt + r.completion) / largest) * 100,
      detail: `Input ${compactNumber(r.prompt)} · Output ${compactNumber(r.completion)} · ${fullNumber(r.requests)} requests`,
    }));
  }

  // Everything a render shows of one report: totals, heatmap columns with levels, the chosen
  // day, the footer, the hourly chart and the breakdown.
  function analyticsView(input) {
    const chosen = bucketsOf(input.buckets, input.model);
    const grid = slotGrid(chosen, input.measure);
    const dayKeys = periodDays(input.days, input.nowMs);
    const columns = heatColumns(dayKeys, grid);
    const scale = heatScale(columns);
    const day = chooseDay(input.selectedDay, dayKeys, grid);
    const cellSum = columns.reduce((total, c) => total + c.slots.reduce((a, b) => a + b, 0), 0);
    for (const column of columns) {
      column.levels = column.slots.map((v) => heatLevel(v, scale));
      column.labels = column.slots.map((_, slot) => cellLabel(column, slot, input.measure));
    }
    return {
      totals: totalsView(chosen, input.days),
      columns,
      selectedDay: day,
      selectedIndex: columns.findIndex((c) => c.days.includes(day)),
      total: { text: `Total ≈ ${compactNumber(cellSum)}`, title: `${fullNumber(cellSum)} ${MEASURE_LABELS[input.measure]}` },
      hourly: hourlyView(chosen, day, input.measure),
      breakdown: modelBreakdown(chosen),
    };
  }

  const rules = {
    compactNumber,
    fullNumber,
    dayKey,
    usageUrl,
    modelChoices,
    totalsView,
    slotGrid,
    periodDays,
    heatColumns,
    heatScale,
    heatLevel,
    chooseDay,
    heatLayout,
    hourlyView,
    modelBreakdown,
    analyticsView,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // -------------------------------------------------------------------------------------------
  // The workspace.

  const panel = {
    buckets: [],
    days: DEFAULT_DAYS,
    model: '*',
    metric: 'total',
    selectedDay: null,
    loaded: false,
    busy: false,
    apiBase: '',
    heatColumns: [],
    heatCell: 16,
    heatGap: 4,
    selectedIndex: -1,
    layoutPending: false,
  };

  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  async function readUsage(days) {
    try {
      const response = await fetch(usageUrl(panel.apiBase, days), { cache: 'no-store' });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return await response.json();
    } catch (error) {
      if (!shellBridge()) throw error;
      return invoke('get_token_usage', { days });
    }
  }

  async function refresh(apiBase) {
    if (panel.busy) return;
    if (typeof apiBase === 'string' && apiBase) panel.apiBase = apiBase;
    const period = Number(fieldValue('analyticsPeriodSelect'));
    panel.days = Number.isFinite(period) && period > 0 ? period : DEFAULT_DAYS;
    panel.busy = true;
    setButton('analyticsRefreshButton', { disabled: true });
    setText('analyticsStatus', 'Loading persisted token usage…');
    try {
      const report = await readUsage(panel.days);
      panel.buckets = report && Array.isArray(report.buckets) ? report.buckets.filter((b) => b && typeof b === 'object') : [];
      panel.loaded = true;
      renderModelList();
      render();
      const unreadable = report && count(report.unreadableRows);
      if (unreadable > 0) setText('analyticsStatus', `${byId('analyticsStatus').textContent} · ${unreadable} unreadable storage rows`);
    } catch (error) {
      setText('analyticsStatus', `Token usage API unavailable: ${errorText(error)}` + (panel.loaded
        ? ' · Previous data is still displayed.'
        : ' · Install the updated runtime to enable historical tracking.'));
    } finally {
      panel.busy = false;
      setButton('analyticsRefreshButton', { disabled: false });
    }
  }

  function renderModelList() {
    const choice = modelChoices(panel.buckets, panel.model);
    panel.model = choice.chosen;
    const select = byId('analyticsModelSelect');
    if (!select) return;
    const options = [['*', 'All models']].concat(choice.models.map((m) => [m, m])).map(([value, text]) => {
      const option = element('option', '', text);
      option.value = value;
      return option;
    });
    select.replaceChildren(...options);
    select.value = panel.model;
  }

  function setTotal(id, text, title) {
    setText(id, text);
    const el = byId(id);
    if (el && title !== undefined) el.title = title;
  }

  function render() {
    if (!panel.loaded) return;
    const view = analyticsView({
      buckets: panel.buckets, model: panel.model, measure: panel.metric, days: panel.days,
      selectedDay: panel.selectedDay, nowMs: Date.now(),
    });
    panel.selectedDay = view.selectedDay;
    panel.heatColumns = view.columns;
    panel.selectedIndex = view.selectedIndex;
    const t = view.totals;
    setTotal('analyticsInputTotal', t.input.text, t.input.title);
    setTotal('analyticsOutputTotal', t.output.text, t.output.title);
    setText('analyticsRequestTotal', t.requests);
    setText('analyticsPrefillAverage', t.prefill);
    setText('analyticsGenerationAverage', t.generation);
    renderHeatmap(view);
    renderHourly(view.hourly);
    renderBreakdown(view.breakdown);
    setText('analyticsStatus', t.status);
  }

  function renderHeatmap(view) {
    const grid = byId('analyticsHeatGrid');
    if (grid) {
      grid.replaceChildren(...view.columns.flatMap((column) => column.slots.map((_, slot) => {
        const cell = element('button', `heat-cell level-${column.levels[slot]}`);
        cell.type = 'button';
        cell.dataset.day = column.key;
        cell.title = column.labels[slot];
        cell.setAttribute('aria-label', column.labels[slot]);
        return cell;
      })));
    }
    setTotal('analyticsHeatTotal', view.total.text, view.total.title);
    layoutHeatmap();
  }

  function layoutHeatmap() {
    const scroll = byId('analyticsHeatScroll');
    const grid = byId('analyticsHeatGrid');
    if (!scroll || !grid) return;
    const columns = panel.heatColumns;
    const layout = heatLayout(scroll.clientWidth, columns.length, panel.selectedIndex);
    panel.heatCell = layout.cell;
    panel.heatGap = layout.gap;
    const canvas = byId('analyticsHeatCanvas');
    if (canvas) canvas.style.width = `${layout.gridWidth}px`;
    grid.style.gridTemplateColumns = `repeat(${Math.max(1, columns.length)}, ${layout.cell}px)`;
    grid.style.gridTemplateRows = `repeat(${SLOTS}, ${layout.cell}px)`;
    grid.style.gap = `${layout.gap}px`;
    const hours = byId('analyticsHourLabels');
    if (hours) {
      hours.style.gridTemplateRows = `repeat(${SLOTS}, ${layout.cell}px)`;
      hours.style.rowGap = `${layout.gap}px`;
      hours.replaceChildren(...layout.hourLabels.map((text) => element('span', '', text)));
    }
    const dates = byId('analyticsDateLabels');
    if (dates) {
      const pitch = layout.cell + layout.gap;
      dates.replaceChildren(...layout.dateColumns.map((index, i) => {
        const label = element('span', i === 0 ? 'is-newest' : '', shortDay(columns[index].key, { month: 'short', day: 'numeric' }));
        label.style.left = i === 0 ? '' : `${index * pitch}px`;
        label.style.right = i === 0 ? `${layout.gridWidth - (index * pitch + layout.cell)}px` : '';
        return label;
      }));
    }
    const marker = byId('analyticsHeatMarker');
    if (marker) {
      marker.hidden = !layout.marker;
      if (layout.marker) {
        marker.style.left = `${layout.marker.left}px`;
        marker.style.width = `${layout.marker.width}px`;
      }
    }
    if (layout.gridWidth > scroll.clientWidth) scroll.scrollLeft = scroll.scrollWidth;
  }

  // Resizes of the scroll area lay the heatmap out again at most once per animation frame.
  function scheduleLayout() {
    if (panel.layoutPending || !panel.loaded) return;
    panel.layoutPending = true;
    requestAnimationFrame(() => {
      panel.layoutPending = false;
      layoutHeatmap();
    });
  }

  function renderHourly(hourly) {
    setText('analyticsDayLabel', hourly.heading);
    const chart = byId('analyticsHourlyChart');
    if (!chart) return;
    chart.replaceChildren(...hourly.bars.map((bar) => {
      const column = element('div', 'hour-column');
      const track = element('div', 'hour-track');
      const fill = element('div', 'hour-bar');
      fill.style.height = `${bar.height}%`;
      fill.title = bar.title;
      track.append(fill);
      column.append(track, element('span', 'hour-caption', bar.caption));
      return column;
    }));
  }

  function renderBreakdown(rows) {
    const list = byId('analyticsModelBreakdown');
    if (!list) return;
    if (rows.length === 0) {
      list.replaceChildren(element('p', 'panel-note', 'No completed inference requests in this period.'));
      return;
    }
    list.replaceChildren(...rows.map((row) => {
      const item = element('div', 'model-usage-row');
      const head = element('div', 'model-usage-head');
      const name = element('strong', 'model-usage-name', row.model);
      name.title = row.model;
      head.append(name, element('span', 'model-usage-total', row.total));
      const track = element('div', 'progress-track');
      const bar = element('div', 'progress-bar');
      bar.style.width = `${row.percent}%`;
      track.append(bar);
      item.append(head, track, element('span', 'model-usage-detail', row.detail));
      return item;
    }));
  }

  function selectDay(key) {
    panel.selectedDay = key;
    render();
  }

  function wire() {
    const section = byId('analyticsSection');
    if (!section) return;
    section.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const cell = target.closest('.heat-cell');
      if (cell && cell.dataset.day) selectDay(cell.dataset.day);
      else if (target.closest('#analyticsRefreshButton')) refresh();
    });
    section.addEventListener('change', (event) => {
      const id = event.target && event.target.id;
      if (id === 'analyticsPeriodSelect') refresh();
      if (id === 'analyticsModelSelect') panel.model = event.target.value;
      if (id === 'analyticsMetricSelect') panel.metric = MEASURE_LABELS[event.target.value] ? event.target.value : 'total';
      if (id === 'analyticsModelSelect' || id === 'analyticsMetricSelect') render();
    });
    const scroll = byId('analyticsHeatScroll');
    if (scroll && typeof ResizeObserver === 'function') new ResizeObserver(scheduleLayout).observe(scroll);
  }

  root.vellumoAnalytics = Object.freeze({ refresh });
  wire();
  if (workspaceFrame.activeWorkspace === 'analyticsSection') refresh(state.publicApi);
})(globalThis);
