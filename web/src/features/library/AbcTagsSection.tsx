// Stand-in for the ABC tag sets of the Library until the tag-set editing
// screens land; it only tells the observer where to find them meanwhile.
export default function AbcTagsSection({ studentId }: { studentId: string | null }) {
  return (
    <p className="cv-muted" data-student={studentId ?? undefined}>
      ABC tag sets are edited while setting up an ABC observation.
    </p>
  );
}
