/* The same work as the library's message import, done with GMime on the Linux side, for
 * bench/mailimport_bench.py: each message file is parsed and every leaf part is decoded into a file
 * of its own (text parts too, as the import writes its text body and HTML body).
 *
 * Usage: gmimebench <message list> <output folder> <repeats>. Prints the message count, the bytes
 * read and the best time of the repeats in seconds. */
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct walk {
    const char *out;
    unsigned message;
    unsigned part;
};

static void write_part(GMimeObject *parent, GMimeObject *part, gpointer data)
{
    struct walk *w = data;
    (void)parent;
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/m%05u.%02u", w->out, w->message, ++w->part);
    FILE *f = fopen(path, "wb");
    if (!f) return;
    GMimeStream *stream = g_mime_stream_file_new(f); /* owns and closes the file */
    g_mime_data_wrapper_write_to_stream(content, stream);
    g_object_unref(stream);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: gmimebench <message list> <output folder> <repeats>\n");
        return 2;
    }
    g_mime_init();
    char **names = NULL;
    size_t count = 0, capacity = 0;
    long long bytes = 0;
    FILE *list = fopen(argv[1], "r");
    if (!list) return 1;
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!*line) continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            names = realloc(names, capacity * sizeof *names);
        }
        names[count++] = strdup(line);
        FILE *f = fopen(line, "rb");
        if (f) {
            fseek(f, 0, SEEK_END);
            bytes += ftell(f);
            fclose(f);
        }
    }
    fclose(list);
    double best = 1e30;
    int repeats = atoi(argv[3]);
    for (int r = 0; r < repeats; ++r) {
        double start = now();
        for (size_t i = 0; i < count; ++i) {
            FILE *f = fopen(names[i], "rb");
            if (!f) continue;
            GMimeStream *stream = g_mime_stream_file_new(f);
            GMimeParser *parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
            if (message) {
                struct walk w = {argv[2], (unsigned)i, 0};
                g_mime_message_foreach(message, write_part, &w);
                g_object_unref(message);
            }
            g_object_unref(parser);
            g_object_unref(stream);
        }
        double seconds = now() - start;
        if (seconds < best) best = seconds;
    }
    printf("%zu %lld %.6f\n", count, bytes, best);
    return 0;
}
