#!/usr/bin/python3
"""A guide's device on an independent WebRTC stack (aiortc): speaks the guide protocol to one
visitor, sends a tour, its picture and a slide, then "stop", and writes what it saw as JSON.

Signalling: one gzip-compressed JSON object per UDP datagram on port 3000 of --host. The visitor's
"init" is answered with "init" (the visitor offers) or with an offer (the guide offers). The data
channel "ReroZurez data" carries chunk messages {"name","index","total","chunk"} of at most 16384
bytes; the visitor's "tourStatistics" message tells that it joined.

Only for loopback use inside a private network namespace: ICE gathers --host alone.
"""

import argparse
import asyncio
import base64
import fractions
import gzip
import io
import json
import math
import sys
import time

import aioice.ice
import aiortc.codecs
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.rtcdtlstransport import RTCDtlsTransport
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack
from aiortc.rtcrtpreceiver import RTCRtpReceiver
from aiortc.rtcrtpsender import RTCRtpSender
from aiortc.rtp import RtcpSrPacket
from aiortc.sdp import candidate_from_sdp
import av

CHUNK_BYTES = 16384
MAX_DATAGRAM = 65536
MAX_SIGNAL_TEXT = 1 << 20
CHANNEL_LABEL = "ReroZurez data"
SAMPLE_RATE = 48000
FRAME_SAMPLES = 960  # 20 ms


def log(text):
    print(f"guide: {text}", file=sys.stderr, flush=True)


class Tone(MediaStreamTrack):
    """A 440 Hz tone in 20 ms frames, paced by the clock: the guide's voice."""

    kind = "audio"

    def __init__(self):
        super().__init__()
        self._start = None
        self._samples = 0

    async def recv(self):
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.monotonic()
        else:
            self._samples += FRAME_SAMPLES
            wait = self._start + self._samples / SAMPLE_RATE - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
        pcm = bytearray()
        for i in range(FRAME_SAMPLES):
            value = int(8000 * math.sin(2 * math.pi * 440 * (self._samples + i) / SAMPLE_RATE))
            pcm += value.to_bytes(2, "little", signed=True)
        frame = av.AudioFrame(format="s16", layout="mono", samples=FRAME_SAMPLES)
        frame.planes[0].update(bytes(pcm))
        frame.pts = self._samples
        frame.sample_rate = SAMPLE_RATE
        frame.time_base = fractions.Fraction(1, SAMPLE_RATE)
        return frame


class Heard:
    """What arrives from the visitor's sender, with arrival times (monotonic seconds)."""

    def __init__(self):
        self.rtp = []
        self.payload_types = []  # of every RTP packet the transport decrypted, routed or not
        self.sender_reports = []
        self.decoded_frames = 0


HEARD = Heard()


def count_media():
    # The receiver's own handlers, wrapped to note each RTP packet and sender report.
    rtp, rtcp = RTCRtpReceiver._handle_rtp_packet, RTCRtpReceiver._handle_rtcp_packet

    async def on_rtp(self, packet, arrival_time_ms):
        HEARD.rtp.append(time.monotonic())
        return await rtp(self, packet, arrival_time_ms)

    async def on_rtcp(self, packet):
        if isinstance(packet, RtcpSrPacket):
            HEARD.sender_reports.append(time.monotonic())
        return await rtcp(self, packet)

    RTCRtpReceiver._handle_rtp_packet = on_rtp
    RTCRtpReceiver._handle_rtcp_packet = on_rtcp

    # Before routing: a packet whose payload type the session does not know is dropped there.
    rtp_data = RTCDtlsTransport._handle_rtp_data

    async def on_rtp_data(self, data, arrival_time_ms):
        if len(data) >= 2:
            HEARD.payload_types.append(data[1] & 0x7F)
        return await rtp_data(self, data, arrival_time_ms)

    RTCDtlsTransport._handle_rtp_data = on_rtp_data


def use_opus_payload_type(payload_type):
    """Offers opus under this payload type, as browsers offer it (111) instead of aiortc's 96."""
    for codec in aiortc.codecs.CODECS["audio"]:
        if codec.mimeType.lower() == "audio/opus":
            codec.payloadType = payload_type


def shape_offer(sdp, args):
    """The variants of an offer other stacks make, from aiortc's own."""
    lines = sdp.split("\r\n")
    if args.no_extensions:
        lines = [line for line in lines if not line.startswith("a=extmap:")]
    if args.shared_credentials:
        ufrag = next(line for line in lines if line.startswith("a=ice-ufrag:"))
        pwd = next(line for line in lines if line.startswith("a=ice-pwd:"))
        lines = [ufrag if line.startswith("a=ice-ufrag:") else
                 pwd if line.startswith("a=ice-pwd:") else line for line in lines]
    return "\r\n".join(lines)


def chunk_messages(name, payload):
    data = payload.encode()
    total = max(1, -(-len(data) // CHUNK_BYTES))
    for index in range(total):
        piece = data[index * CHUNK_BYTES:(index + 1) * CHUNK_BYTES].decode("ascii")
        yield json.dumps({"name": name, "index": index, "total": total, "chunk": piece},
                         separators=(",", ":"))


class Guide(asyncio.DatagramProtocol):
    def __init__(self, args, done):
        self.args = args
        self.done = done
        self.transport = None
        self.visitor = None
        self.pc = None
        self.channel = None
        self.signals = asyncio.Queue()
        self.pending_candidates = []
        self.remote_set = False
        self.joined = asyncio.Event()
        self.summary = {"mode": args.mode, "heard": [], "offer": None, "answer": None}
        self.times = {}

    # UDP signalling
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) > MAX_DATAGRAM:
            return
        try:
            with gzip.GzipFile(fileobj=io.BytesIO(data)) as unzipped:
                text = unzipped.read(MAX_SIGNAL_TEXT + 1)
            if len(text) > MAX_SIGNAL_TEXT:
                return
            message = json.loads(text)
        except (OSError, EOFError, ValueError):
            return
        if isinstance(message, dict) and isinstance(message.get("type"), str):
            self.signals.put_nowait((message, addr))

    def send(self, message):
        self.transport.sendto(gzip.compress(json.dumps(message, separators=(",", ":")).encode()),
                              self.visitor)

    async def handle_signals(self):
        while True:
            message, addr = await self.signals.get()
            kind = message["type"]
            self.summary["heard"].append(kind)
            if kind == "init":
                if self.visitor is not None:
                    continue  # a retry while we negotiate
                self.visitor = addr
                self.times["init"] = time.monotonic()
                if self.args.mode == "visitor-offers":
                    self.send({"type": "init"})
                else:
                    await self.offer()
            elif kind == "offer" and self.pc is None and self.visitor is not None:
                await self.answer(message.get("message", ""))
            elif kind == "answer" and self.pc is not None and not self.remote_set:
                self.summary["answer"] = message.get("message", "")
                await self.pc.setRemoteDescription(
                    RTCSessionDescription(sdp=self.summary["answer"], type="answer"))
                await self.remote_applied()
            elif kind == "candidate" and self.pc is not None:
                if self.remote_set:
                    await self.add_candidate(message)
                else:
                    self.pending_candidates.append(message)

    async def add_candidate(self, message):
        text = message.get("sdp", "")
        if text.startswith("a="):
            text = text[2:]
        if text.startswith("candidate:"):
            text = text[len("candidate:"):]
        if not text:
            return
        candidate = candidate_from_sdp(text)
        candidate.sdpMid = message.get("id") or None
        candidate.sdpMLineIndex = message.get("lineIndex", 0)
        await self.pc.addIceCandidate(candidate)

    async def remote_applied(self):
        self.remote_set = True
        for message in self.pending_candidates:
            await self.add_candidate(message)
        self.pending_candidates = []

    def new_connection(self):
        # No ICE server: aiortc would otherwise ask a public STUN server.
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

        @pc.on("track")
        def on_track(track):
            asyncio.ensure_future(self.consume(track))

        @pc.on("connectionstatechange")
        def on_state():
            log(f"connection {pc.connectionState}")

        return pc

    async def consume(self, track):
        try:
            while True:
                await track.recv()
                HEARD.decoded_frames += 1
        except MediaStreamError:
            pass

    def open_channel(self):
        self.channel = self.pc.createDataChannel(CHANNEL_LABEL)

        @self.channel.on("open")
        def on_open():
            self.times["channel_open"] = time.monotonic()
            asyncio.ensure_future(self.tour()).add_done_callback(self.tour_ended)

        @self.channel.on("message")
        def on_message(message):
            try:
                name = json.loads(message).get("name")
            except (ValueError, AttributeError):
                return
            if name == "tourStatistics":
                self.joined.set()

    async def offer(self):
        self.pc = self.new_connection()
        transceiver = self.pc.addTransceiver(Tone(), direction="sendrecv")
        if self.args.opus_last:
            codecs = RTCRtpSender.getCapabilities("audio").codecs
            opus = [c for c in codecs if c.mimeType.lower() == "audio/opus"]
            transceiver.setCodecPreferences([c for c in codecs if c not in opus] + opus)
        self.open_channel()
        await self.pc.setLocalDescription(await self.pc.createOffer())
        sdp = shape_offer(self.pc.localDescription.sdp, self.args)
        self.summary["offer"] = sdp
        self.send({"type": "offer", "message": sdp})

    async def answer(self, sdp):
        self.pc = self.new_connection()
        self.summary["offer"] = sdp
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="offer"))
        self.pc.addTrack(Tone())
        self.open_channel()
        await self.pc.setLocalDescription(await self.pc.createAnswer())
        self.summary["answer"] = self.pc.localDescription.sdp
        self.send({"type": "answer", "message": self.pc.localDescription.sdp})
        await self.remote_applied()

    def tour_ended(self, task):
        if not task.cancelled() and task.exception() and not self.done.done():
            self.done.set_exception(task.exception())

    async def tour(self):
        with open(self.args.picture, "rb") as f:
            picture = base64.b64encode(f.read()).decode()
        tour = {"id": self.args.tour_id, "name": "Harbour",
                "metadata": {"title": "Harbour Walk", "description": "Along the quays"}}
        for name, payload in (("tourData", json.dumps(tour)), ("tourImage", picture)):
            for message in chunk_messages(name, payload):
                self.channel.send(message)
        await self.joined.wait()
        self.times["joined"] = time.monotonic()
        # The visitor counts as joined right after its statistics are sent.
        await asyncio.sleep(0.5)
        slide = {"id": "slide-1", "title": "Lighthouse", "description": "The old light",
                 "asset": {"source": "https://example.com/light.jpg"}, "sequence": 1}
        for message in chunk_messages("tourSlide", json.dumps(slide)):
            self.channel.send(message)
        await asyncio.sleep(self.args.tour_seconds)
        self.times["stop"] = time.monotonic()
        self.send({"type": "stop"})
        await asyncio.sleep(0.3)
        self.done.set_result(True)


def write_summary(guide, path, error=None):
    origin = guide.times.get("init", time.monotonic())
    rel = lambda t: round(t - origin, 3)
    summary = dict(guide.summary)
    summary.update({
        "error": error,
        "times": {k: rel(v) for k, v in guide.times.items()},
        "rtp": [rel(t) for t in HEARD.rtp],
        "sender_reports": [rel(t) for t in HEARD.sender_reports],
        "rtp_payload_types": HEARD.payload_types,
        "decoded_frames": HEARD.decoded_frames,
    })
    with open(path, "w") as f:
        json.dump(summary, f)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--mode", choices=["guide-offers", "visitor-offers"], required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--tour-id", default="tour-9")
    parser.add_argument("--tour-seconds", type=float, default=6.0)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--opus-last", action="store_true")
    parser.add_argument("--no-extensions", action="store_true")
    parser.add_argument("--shared-credentials", action="store_true")
    parser.add_argument("--opus-payload-type", type=int, choices=range(96, 128), metavar="96-127")
    args = parser.parse_args()
    if args.opus_payload_type is not None:
        use_opus_payload_type(args.opus_payload_type)

    # aioice leaves loopback out of its host candidates: use the guide's own address.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [args.host]
    count_media()

    loop = asyncio.get_running_loop()
    done = loop.create_future()
    transport, guide = await loop.create_datagram_endpoint(
        lambda: Guide(args, done), local_addr=(args.host, args.port))
    log("listening")
    worker = asyncio.ensure_future(guide.handle_signals())
    finished, _ = await asyncio.wait({done, worker}, timeout=args.timeout,
                                     return_when=asyncio.FIRST_COMPLETED)
    error = None
    if not finished:
        error = "the tour did not finish in time"
    elif worker in finished:
        error = f"signalling failed: {worker.exception()!r}"
    elif done.exception():
        error = f"the tour failed: {done.exception()!r}"
    worker.cancel()
    write_summary(guide, args.summary, error)
    if guide.pc is not None:
        await guide.pc.close()
    transport.close()
    return 0 if error is None else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
