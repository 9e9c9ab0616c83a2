// A program that names a shared library's tarvel_log and so would take a
// copy of it (a copy relocation) that the library never uses: the link must
// fail. Built only by the test that expects that failure.
extern char tarvel_log;

int main()
{
    return tarvel_log;
}
