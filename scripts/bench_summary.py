#!/usr/bin/env python3
"""Prints the summary table of scripts/bench from the benchmarks' JSON results: for each main figure the measured
value, the reference's value from the same run and their ratio (value / reference)."""
import argparse
import json
import os

HTTP_STATUS = "BM_StatusGet/min_time:2.000/real_time/threads:10"
HTTP_VERSION = "BM_VersionGet/min_time:2.000/real_time/threads:10"
HTTP_BARE = "BM_BareStatusGet/min_time:2.000/real_time/threads:10"
# The show sizes are told apart by the slash after the count.
PLAYING = "BM_PlayingDaemon/universes:%d/"
SENDER = "BM_Reference_RawSendmmsgShow/universes:%d/"

# (program, figure, measured benchmark, reference benchmark or None, field): a field is "real_time", "cpu_time" or
# a counter; the benchmark names are matched from their start.
FIGURES = [
    ("processors", "Brightness 1M: time", "BM_Processor/Brightness/1048576", "BM_Reference_Memcpy/1048576",
     "real_time"),
    ("processors", "Reorder Colors 1M: time", "BM_Processor/Reorder Colors/1048576", "BM_Reference_Memcpy/1048576",
     "real_time"),
    ("processors", "Three to Four 1M: time", "BM_Processor/Three to Four/1048576", "BM_Reference_Memcpy/1048576",
     "real_time"),
    ("frame_pipeline", "10k channels: time per frame", "BM_FramePipeline/10200", "BM_Reference_Memcpy/10200",
     "real_time"),
    ("frame_pipeline", "170k channels: time per frame", "BM_FramePipeline/170340", "BM_Reference_Memcpy/170340",
     "real_time"),
    ("frame_pipeline", "1M channels: time per frame", "BM_FramePipeline/1000110", "BM_Reference_Memcpy/1000110",
     "real_time"),
    ("frame_pipeline", "1M channels: allocations per frame", "BM_FramePipeline/1000110", None, "allocs_per_frame"),
    ("effects", "100 effects: allocations per frame", "BM_HundredEffects", None, "allocs/frame"),
    ("vseq_read", "frames/s vs whole-block decoding", "BM_VSEQFileReadFrames", "BM_Reference_ZstdDecodeBlocks/",
     "frames/s"),
    ("vseq_read", "frames/s vs streaming decoding", "BM_VSEQFileReadFrames", "BM_Reference_ZstdStreamFrames/",
     "frames/s"),
    ("vseq_read", "frames/s vs streaming + copy", "BM_VSEQFileReadFrames", "BM_Reference_ZstdStreamFramesAndCopy",
     "frames/s"),
    ("vseq_read", "allocations per frame", "BM_VSEQFileReadFrames", None, "allocs_per_frame"),
    ("output_jitter", "on the wire: mean period (us)", "BM_WirePeriod", "BM_WirePeriod", ("mean_us", "bare_mean_us")),
    ("output_jitter", "on the wire: p50 period error (us)", "BM_WirePeriod", "BM_WirePeriod", ("p50_us",
                                                                                              "bare_p50_us")),
    ("output_jitter", "on the wire: p99 period error (us)", "BM_WirePeriod", "BM_WirePeriod", ("p99_us",
                                                                                              "bare_p99_us")),
    ("output_jitter", "on the wire: max period error (us)", "BM_WirePeriod", "BM_WirePeriod", ("max_us",
                                                                                              "bare_max_us")),
    ("udp_output", "1000 E1.31 universes unthreaded: CPU per frame", "BM_OutputFrame/E131/threaded:0",
     "BM_RawSendmmsg/E131", "cpu_time"),
    ("udp_output", "1000 E1.31 universes threaded: CPU per frame", "BM_OutputFrame/E131/threaded:1",
     "BM_RawSendmmsg/E131", "cpu_time"),
    ("udp_output", "E1.31 allocations per frame", "BM_OutputFrame/E131/threaded:0", None, "allocs_per_frame"),
    ("panels", "ColorLight PrepData, 32 panels of 64x32: time", "BM_ColorLightPrepData",
     "BM_Reference_Memcpy/196608", "real_time"),
    ("panels", "4 sub-matrices over 512x128: time", "BM_OverlaySubMatrices", "BM_Reference_Memcpy/196608",
     "real_time"),
    ("panels", "preview 256x64 at scale 10: time per frame", "BM_PreviewPaint", "BM_Reference_MemcpyPreviewImage",
     "real_time"),
    ("framebuffer", "1080p image to a 16-bit page: time", "BM_FBCopyData/16/1", "BM_Reference_Memcpy/16",
     "real_time"),
    ("framebuffer", "1080p image to a 24-bit page: time", "BM_FBCopyData/24/1", "BM_Reference_Memcpy/24",
     "real_time"),
    ("framebuffer", "1080p image to a 32-bit page: time", "BM_FBCopyData/32/1", "BM_Reference_Memcpy/32",
     "real_time"),
    ("qlxd", "/qlxd/status, 10 clients: requests/s", HTTP_STATUS, HTTP_BARE, "items_per_second"),
    ("qlxd", "/qlxd/version, 10 clients: requests/s", HTTP_VERSION, HTTP_BARE, "items_per_second"),
    ("qlxd", "/qlxd/status, 10 clients: server CPU per request (ns)", HTTP_STATUS, HTTP_BARE,
     "server_cpu_ns_per_request"),
    ("qlxd", "/qlxd/version, 10 clients: server CPU per request (ns)", HTTP_VERSION, HTTP_BARE,
     "server_cpu_ns_per_request"),
    ("qlxd", "playing 10 universes at 40 fps: CPU (%)", PLAYING % 10, SENDER % 10, "cpu_percent"),
    ("qlxd", "playing 1000 universes at 40 fps: CPU (%)", PLAYING % 1000, SENDER % 1000, "cpu_percent"),
    ("qlxd", "playing 4000 universes at 40 fps: CPU (%)", PLAYING % 4000, SENDER % 4000, "cpu_percent"),
    ("qlxd", "resident memory while playing, vs the first play (KiB)", PLAYING % 1000, PLAYING % 1000,
     ("rss_KiB", "first_play_rss_KiB")),
    ("qlxd", "idle CPU (%)", "BM_IdleDaemon", None, "idle_cpu_percent"),
    ("qlxd", "idle wake-ups per second", "BM_IdleDaemon", None, "wakeups_per_s"),
    ("qlxd", "resident memory after load (KiB)", "BM_RssAfterLoad", None, "rss_KiB"),
    ("media_decode", "1080p video to a 64x32 model: CPU per video second", "BM_DecodeToModel",
     "BM_Reference_BareDecodeScale", "cpu_per_video_s"),
    ("media_decode", "video frame into a 64x32 model: time", "BM_ProcessVideoOverlay/64/32",
     "BM_Reference_Memcpy/64/32", "real_time"),
    ("media_decode", "video frame into a 512x256 model: time", "BM_ProcessVideoOverlay/512/256",
     "BM_Reference_Memcpy/512/256", "real_time"),
    ("serial_framings", "DMX Pro frame: time (ns)", "BM_DMXPro", "BM_DMXPro", ("frame_ns", "memcpy_ns")),
    ("serial_framings", "Renard frame: time (ns)", "BM_Renard", "BM_Renard", ("frame_ns", "memcpy_ns")),
    ("serial_framings", "Pixelnet frame: time (ns)", "BM_Pixelnet", "BM_Pixelnet", ("frame_ns", "memcpy_ns")),
    ("serial_framings", "LOR, every channel changed: time (ns)", "BM_LORAllChanged", "BM_LORAllChanged",
     ("frame_ns", "memcpy_ns")),
    ("serial_framings", "LOR enhanced unit: time (ns)", "BM_LOREnhancedUnit", "BM_LOREnhancedUnit",
     ("frame_ns", "memcpy_ns")),
    ("pixel_strings", "48 ports of 1600 RGB pixels: time", "BM_PrepareOutput/3", "BM_Reference_Memcpy/3",
     "real_time"),
    ("pixel_strings", "48 ports of 1600 RGBW pixels: time", "BM_PrepareOutput/4", "BM_Reference_Memcpy/4",
     "real_time"),
    ("dpi_encode", "24 DPI ports of 800 pixels into a 362x162 page: time", "BM_DPIEncode/362/162/800",
     "BM_Reference_Memcpy_DPIPage/362/162/800", "real_time"),
    ("dpi_encode", "24 DPI ports of 1600 pixels into a 1084x324 page: time", "BM_DPIEncode/1084/324/1600",
     "BM_Reference_Memcpy_DPIPage/1084/324/1600", "real_time"),
    ("dpi_encode", "DPI encode: allocations per frame", "BM_DPIEncode/362/162/800", None, "allocs/frame"),
    ("wled_service", "service pass, 65,535 pixels: pixels/s", "BM_WledService", "BM_Reference_PixelLoop",
     "items_per_second"),
    ("virtual_displays", "browser frame, 50,000 pixels all changed: time",
     "BM_HTTPVirtualDisplayFrame_AllChanged", "BM_Reference_Memcpy/150000", "real_time"),
    ("virtual_displays", "browser frame, 50,000 pixels 1 % changed: time",
     "BM_HTTPVirtualDisplayFrame_OnePercentChanged", "BM_Reference_Memcpy/150000", "real_time"),
    ("virtual_displays", "desktop matrix 64x32 scaled x10: time", "BM_X11MatrixScale", "BM_Reference_MemcpyImage",
     "real_time"),
    ("virtual_displays", "desktop matrix 64x32 scaled x10 and shown: time", "BM_X11MatrixRawSendData",
     "BM_Reference_MemcpyImage", "real_time"),
]


def load(directory):
    runs = {}
    for name in os.listdir(directory):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(directory, name)) as f:
            try:
                runs[name[len("bench_"):-len(".json")]] = json.load(f).get("benchmarks", [])
            except ValueError:
                pass
    return runs


def figure(entries, prefix, field):
    """The median of the field over the matching runs (the median aggregate when there is one)."""
    matching = [e for e in entries if e.get("run_name", e["name"]).startswith(prefix) and field in e
                and not e.get("error_occurred")]
    medians = [e for e in matching if e.get("aggregate_name") == "median"]
    if medians:
        return medians[0][field]
    values = sorted(e[field] for e in matching if e.get("run_type") != "aggregate")
    return values[len(values) // 2] if values else None


def text(value):
    if value is None:
        return "-"
    return "%.3g" % value if abs(value) < 1000 else "%.0f" % value


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench_summary.py", description=__doc__)
    parser.add_argument("results", metavar="RESULTS_DIR", help="the folder of the benchmarks' JSON results")
    runs = load(parser.parse_args().results)
    rows = [("benchmark", "figure", "value", "reference", "ratio")]
    for program, name, measured, reference, field in FIGURES:
        if program not in runs:
            continue
        fields = field if isinstance(field, tuple) else (field, field)
        value = figure(runs[program], measured, fields[0])
        ref = figure(runs[program], reference, fields[1]) if reference else None
        ratio = value / ref if value is not None and ref else None
        rows.append((program, name, text(value), text(ref), "%.2f" % ratio if ratio is not None else "-"))
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    print("\n== summary (medians; ratio = value / reference)")
    for r in rows:
        print("  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))


main()
