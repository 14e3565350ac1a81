// A host of psrl written in C#: calls GetPSR through P/Invoke (cdecl, which is not the
// default on 32-bit Windows), collects the report with the sizing loop of
// docs/integration.md, and prints each line without its CR LF.
//
// Usage: PsrlHost.exe [CODE_PAGE [DEFAULT_USER_ID]]   (defaults: 65001, 0)
// "psrl" is psrl.dll on Windows; Mono on Linux finds libpsrl.so beside the program.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

static class PsrlHost
{
    // buffer null: measure only. written: the delivered bytes, without the zero byte.
    [DllImport("psrl", CallingConvention = CallingConvention.Cdecl)]
    static extern int GetPSR(byte[] buffer, int bufferSize, out int written, uint codePage,
                             int defaultUserId);

    static int Main(string[] args)
    {
        uint codePage = args.Length > 0 ? uint.Parse(args[0]) : 65001;
        int defaultUser = args.Length > 1 ? int.Parse(args[1]) : 0;
        var lines = new List<byte[]>();
        int written;

        // Measure: no buffer, so no line is delivered and no session is removed.
        int needed = GetPSR(null, 0, out written, codePage, defaultUser);
        int calls = 1;
        byte[] buffer = new byte[Math.Max(needed, 1)];
        while (needed > 0)
        {
            if (needed > buffer.Length)
            {
                buffer = new byte[needed];
            }
            needed = GetPSR(buffer, buffer.Length, out written, codePage, defaultUser);
            calls++;
            // The delivered sessions have left the store: keep these bytes safe first.
            int start = 0;
            for (int at = 0; at + 1 < written; at++)
            {
                if (buffer[at] == '\r' && buffer[at + 1] == '\n')
                {
                    var line = new byte[at - start];
                    Array.Copy(buffer, start, line, 0, line.Length);
                    lines.Add(line);
                    start = at + 2;
                }
            }
        }

        int bytes = 0;
        using (Stream output = Console.OpenStandardOutput())
        {
            foreach (byte[] line in lines)
            {
                output.Write(line, 0, line.Length);
                output.WriteByte((byte)'\n');
                bytes += line.Length + 2;
            }
        }
        Console.Error.WriteLine("PsrlHost.exe: {0} lines, {1} bytes, {2} calls of GetPSR",
                                lines.Count, bytes, calls);
        return 0;
    }
}
