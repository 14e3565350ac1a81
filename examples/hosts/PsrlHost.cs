// A host of psrl written in C#: calls GetPSR through P/Invoke (cdecl, which is not the
// default on 32-bit Windows), collects the report with the sizing loop of
// docs/integration.md, and prints each line without its CR LF.
//
// Usage: PsrlHost.exe [CODE_PAGE [DEFAULT_USER_ID]]   (defaults: 65001, 0)
// Exit status: 0 after the report, 1 when the library cannot be loaded, 2 for bad
// arguments.
// "psrl" is psrl.dll on Windows; Mono on Linux finds libpsrl.so beside the program.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

static class PsrlHost
{
    // buffer null: measure only. written: the delivered bytes, without the zero byte.
    // SetLastError: the runtime keeps the last error that each call sets (psrl.h).
    [DllImport("psrl", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
    static extern int GetPSR(byte[] buffer, int bufferSize, out int written, uint codePage,
                             int defaultUserId);

    const string Usage = "usage: PsrlHost.exe [CODE_PAGE [DEFAULT_USER_ID]]";

    // What the last error after a call means (psrl.h), in words: GetLastError's codes on
    // Windows, errno's elsewhere.
    static string Meaning(int code)
    {
        bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        if (code == 0) return "delivered, or nothing to report";
        if (code == (windows ? 1223 : 125)) return "reporting is switched off";
        if (code == (windows ? 1460 : 110)) return "the store was busy; the next call reports";
        if (code == (windows ? 87 : 22)) return "the code page is not supported";
        // The system's error: the store could not be read, locked or changed.
        return "the store could not be read or changed: " + new Win32Exception(code).Message;
    }

    static string Count(int number, string noun)
    {
        return number + " " + noun + (number == 1 ? "" : "s");
    }

    // `text` as a whole decimal number from `minimum` to `maximum`, or null after saying
    // what is wrong with it.
    static long? ParseNumber(string what, string text, long minimum, long maximum)
    {
        long value;
        if (long.TryParse(text, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture,
                          out value) && value >= minimum && value <= maximum)
        {
            return value;
        }
        Console.Error.WriteLine("PsrlHost.exe: {0} '{1}' is not a whole number from {2} to {3}",
                                what, text, minimum, maximum);
        Console.Error.WriteLine(Usage);
        return null;
    }

    static int Main(string[] args)
    {
        if (args.Length > 0 && (args[0] == "-h" || args[0] == "--help"))
        {
            Console.WriteLine(Usage);
            return 0;
        }
        if (args.Length > 2)
        {
            Console.Error.WriteLine("PsrlHost.exe: too many arguments");
            Console.Error.WriteLine(Usage);
            return 2;
        }
        long? codePageArgument =
            args.Length > 0 ? ParseNumber("CODE_PAGE", args[0], 0, uint.MaxValue) : 65001;
        long? defaultUserArgument = args.Length > 1
            ? ParseNumber("DEFAULT_USER_ID", args[1], int.MinValue, int.MaxValue) : 0;
        if (codePageArgument == null || defaultUserArgument == null)
        {
            return 2;
        }
        try
        {
            return Collect((uint)codePageArgument.Value, (int)defaultUserArgument.Value);
        }
        catch (Exception error) when (error is DllNotFoundException ||
                                      error is EntryPointNotFoundException ||
                                      error is BadImageFormatException)
        {
            Console.Error.WriteLine("PsrlHost.exe: cannot load the psrl library: {0}",
                                    error.Message);
            return 1;
        }
    }

    static int Collect(uint codePage, int defaultUser)
    {
        var lines = new List<byte[]>();
        int written;

        // Measure: no buffer, so no line is delivered and no session is removed.
        int needed = GetPSR(null, 0, out written, codePage, defaultUser);
        int lastError = Marshal.GetLastWin32Error();
        int calls = 1;
        byte[] buffer = new byte[Math.Max(needed, 1)];
        while (needed > 0)
        {
            if (needed > buffer.Length)
            {
                buffer = new byte[needed];
            }
            needed = GetPSR(buffer, buffer.Length, out written, codePage, defaultUser);
            lastError = Marshal.GetLastWin32Error();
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
        Console.Error.WriteLine("PsrlHost.exe: {0}, {1}, {2} of GetPSR; the last one: {3} ({4})",
                                Count(lines.Count, "line"), Count(bytes, "byte"),
                                Count(calls, "call"), Meaning(lastError), lastError);
        return 0;
    }
}
