// The shared library's own translation unit. Everything the producer does lives in the
// framework library, which is linked in whole so that every export and load-time initialiser
// is kept; the GigE Vision and host layers add their sources and libraries from their folders.
