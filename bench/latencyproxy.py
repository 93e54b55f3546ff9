#!/usr/bin/env python3
"""A link with latency, for benchmarks on one machine.

latencyproxy.py LISTEN_PORT TARGET_PORT [--delay-ms 25] [--silence-at BYTES --silence-for S]
                [--stats FILE]

Forwards every TCP connection from 127.0.0.1:LISTEN_PORT to 127.0.0.1:TARGET_PORT and holds
each chunk DELAY ms in each direction, so a request and its answer take one round trip of
2 x DELAY more than on loopback; the throughput is not limited. With --silence-at, the link
goes silent once, when that many bytes have reached the clients: for S seconds nothing moves
either way, on every connection, new ones included. The bytes delivered to clients are kept
in FILE (rewritten twice a second and at the end).
"""
import argparse
import asyncio
import signal

CHUNK = 65536
QUEUE = 32  # chunks held per direction, so a fast sender is slowed rather than buffered

delivered = 0
silent_until = 0.0
silence_left = None


async def wait_while_silent(loop):
    while loop.time() < silent_until:
        await asyncio.sleep(silent_until - loop.time())


async def pipe(reader, writer, delay, downstream, args):
    global delivered, silent_until, silence_left
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(QUEUE)

    async def send():
        global delivered, silent_until, silence_left
        try:
            while True:
                due, data = await queue.get()
                if data is None:
                    break
                if due > loop.time():
                    await asyncio.sleep(due - loop.time())
                await wait_while_silent(loop)
                writer.write(data)
                await writer.drain()
                if downstream:
                    delivered += len(data)
                    if silence_left is not None and delivered >= silence_left:
                        silence_left = None
                        silent_until = loop.time() + args.silence_for
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    sender = asyncio.create_task(send())
    try:
        while True:
            await wait_while_silent(loop)
            data = await reader.read(CHUNK)
            if not data:
                break
            await queue.put((loop.time() + delay, data))
    except (ConnectionError, OSError):
        pass
    await queue.put((0, None))
    await sender


async def serve(args):
    delay = args.delay_ms / 1000.0

    async def connection(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection('127.0.0.1', args.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay, False, args),
                             pipe(server_reader, client_writer, delay, True, args))

    server = await asyncio.start_server(connection, '127.0.0.1', args.listen, backlog=256)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)

    async def keep_stats():
        while True:
            write_stats(args)
            await asyncio.sleep(0.5)

    stats = asyncio.create_task(keep_stats())
    async with server:
        await stop.wait()
    stats.cancel()
    write_stats(args)


def write_stats(args):
    if args.stats:
        with open(args.stats, 'w') as f:
            f.write('%d\n' % delivered)


def main():
    global silence_left
    parser = argparse.ArgumentParser()
    parser.add_argument('listen', type=int)
    parser.add_argument('target', type=int)
    parser.add_argument('--delay-ms', type=float, default=25)
    parser.add_argument('--silence-at', type=int)
    parser.add_argument('--silence-for', type=float, default=8)
    parser.add_argument('--stats')
    args = parser.parse_args()
    silence_left = args.silence_at
    asyncio.run(serve(args))


if __name__ == '__main__':
    main()
