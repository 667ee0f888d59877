// ThreadSanitizer exemptions shared by every test program (read only by a
// -fsanitize=thread build).
//
// OpenCV, which the SDK uses to build its undistortion tables, runs its
// parallel loops on TBB's worker threads. TBB is not built for the checker,
// which therefore cannot see the synchronisation inside it and reports TBB's
// own bookkeeping: calls made from inside TBB are exempt.
//
// OpenCV's image codecs reach GDAL, whose own mutexes are taken in both
// orders by one thread while it registers its drivers; the lock-order report
// that gives is GDAL's business.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libtbb.so\n"
           "deadlock:libgdal.so\n";
}
