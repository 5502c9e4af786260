/* The same work as the library's message writer, done with GMime on the Linux side, for
 * bench/composer_bench.py: for each entry folder a message is built from the folder's files (the
 * subject, the text body, an HTML body with its inline images, the attachments) and written to a
 * message file of its own.
 *
 * An entry folder holds "subject", "body.txt", optionally "body.html", and the lists "inline.txt"
 * (images of the HTML body, content id "<name>@bench") and "attach.txt" (other attachments), one
 * file name of the folder a line.
 *
 * Usage: gmimecompose <entry list> <output folder> <repeats>. Prints the message count, the bytes
 * written by the last repeat and the best time of the repeats in seconds. */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* The whole file, NUL-terminated; NULL when it cannot be read. */
static char *read_file(const char *folder, const char *name, size_t *length)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *data = malloc((size_t)size + 1);
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    data[got] = 0;
    if (length) *length = got;
    return data;
}

static GMimeObject *text_part(const char *subtype, const char *text)
{
    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text);
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

static GMimeObject *file_part(const char *folder, const char *name, int inline_image)
{
    size_t length = 0;
    char *data = read_file(folder, name, &length);
    if (!data) return NULL;
    GMimePart *part = inline_image ? g_mime_part_new_with_type("image", "png")
                                   : g_mime_part_new_with_type("application", "octet-stream");
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(data, length);
    free(data);
    GMimeDataWrapper *content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    if (inline_image) {
        char id[512];
        snprintf(id, sizeof id, "%s@bench", name);
        g_mime_object_set_content_id(GMIME_OBJECT(part), id);
        g_mime_object_set_header(GMIME_OBJECT(part), "Content-Type", "image/png", NULL);
    } else {
        g_mime_part_set_filename(part, name);
    }
    return GMIME_OBJECT(part);
}

/* Adds a part for each file named in the list file of the folder. */
static int add_files(GMimeMultipart *multipart, const char *folder, const char *list, int inline_image)
{
    char *names = read_file(folder, list, NULL);
    int added = 0;
    if (!names) return 0;
    for (char *name = strtok(names, "\r\n"); name; name = strtok(NULL, "\r\n")) {
        GMimeObject *part = file_part(folder, name, inline_image);
        if (!part) continue;
        g_mime_multipart_add(multipart, part);
        g_object_unref(part);
        ++added;
    }
    free(names);
    return added;
}

static GMimeMessage *build(const char *folder)
{
    GMimeMessage *message = g_mime_message_new(TRUE);
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Anna Muster", "anna@example.org");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "Doe, John", "john@example.org");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, NULL, "bob@example.org");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_CC, "B\xC3\xA4rbel Kr\xC3\xB6ger", "b@example.org");
    char *subject = read_file(folder, "subject", NULL);
    g_mime_message_set_subject(message, subject ? subject : "", "utf-8");
    free(subject);
    GDateTime *date = g_date_time_new_now_utc();
    g_mime_message_set_date(message, date);
    g_date_time_unref(date);

    char *text = read_file(folder, "body.txt", NULL);
    char *html = read_file(folder, "body.html", NULL);
    GMimeObject *body = text_part("plain", text ? text : "");
    free(text);
    if (html) {
        GMimeMultipart *alternative = g_mime_multipart_new_with_subtype("alternative");
        g_mime_multipart_add(alternative, body);
        g_object_unref(body);
        GMimeObject *part = text_part("html", html);
        free(html);
        g_mime_multipart_add(alternative, part);
        g_object_unref(part);
        body = GMIME_OBJECT(alternative);
        GMimeMultipart *related = g_mime_multipart_new_with_subtype("related");
        g_mime_multipart_add(related, body);
        if (add_files(related, folder, "inline.txt", 1)) {
            g_object_unref(body);
            body = GMIME_OBJECT(related);
        } else {
            g_object_unref(related);
        }
    }
    GMimeMultipart *mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, body);
    if (add_files(mixed, folder, "attach.txt", 0)) {
        g_object_unref(body);
        body = GMIME_OBJECT(mixed);
    } else {
        g_object_unref(mixed);
    }
    g_mime_message_set_mime_part(message, body);
    g_object_unref(body);
    return message;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: gmimecompose <entry list> <output folder> <repeats>\n");
        return 2;
    }
    g_mime_init();
    char **folders = NULL;
    size_t count = 0, capacity = 0;
    FILE *list = fopen(argv[1], "r");
    if (!list) return 1;
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!*line) continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            folders = realloc(folders, capacity * sizeof *folders);
        }
        folders[count++] = strdup(line);
    }
    fclose(list);
    double best = 1e30;
    long long written = 0;
    int repeats = atoi(argv[3]);
    for (int r = 0; r < repeats; ++r) {
        double start = now();
        written = 0;
        for (size_t i = 0; i < count; ++i) {
            GMimeMessage *message = build(folders[i]);
            char path[4096];
            snprintf(path, sizeof path, "%s/m%05zu.eml", argv[2], i);
            GMimeStream *out = g_mime_stream_fs_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, NULL);
            if (out) {
                g_mime_object_write_to_stream(GMIME_OBJECT(message), NULL, out);
                g_mime_stream_flush(out);
                g_object_unref(out);
                struct stat st;
                if (stat(path, &st) == 0) written += st.st_size;
            }
            g_object_unref(message);
        }
        double seconds = now() - start;
        if (seconds < best) best = seconds;
    }
    printf("%zu %lld %.6f\n", count, written, best);
    return 0;
}
