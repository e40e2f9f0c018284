\name{plot.mirelta}
\alias{plot.mirelta}
\title{Volcano and MA Plots of a Mirelta Fit}
\description{
  A volcano plot of a fit (each gene's difference against the evidence
  for a shift) or an MA plot (its difference against its mean
  expression), the genes called up and down coloured and the top genes
  labelled.
}
\usage{
\method{plot}{mirelta}(x, n = 10, type = "volcano", effect = "logFC", fdr = 0.05,
     names = NULL, highlight, main = NULL, sub = NULL, coef = NULL, lfc = 0, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{mirelta}}.}
  \item{n}{the number of top genes (in the order of \code{\link{topGenes}})
    to mark and label: a whole number from 0, or \code{Inf} for all. At
    most the first 100 of them are labelled (each label's place is sought
    around every one before it, and a plot holds fewer legible labels).}
  \item{type}{\code{"volcano"} or \code{"ma"}.}
  \item{effect}{the difference drawn (across in the volcano, up in the MA
    plot): \code{"logFC"}, the observed difference of the group means,
    or \code{"Shift"}, the model's posterior mean shift (a fit of the
    default \code{"moderated"} model has it).}
  \item{fdr}{the Bayesian false discovery rate at which genes are called
    and coloured, as in \code{\link{decideGenes}}.}
  \item{names}{the labels: \code{NULL} for the row names (the gene IDs),
    the name of a column of the fit's gene annotation (such as
    \code{"symbol"}; the annotation comes from the \code{fData},
    \code{rowData} or \code{genes} of the data), or one name per gene, as
    limma's \code{names = fit$genes$Symbol}. A gene whose name is missing
    or empty is labelled with its row name.}
  \item{highlight}{limma's name for \code{n}, as in
    \code{\link[limma]{volcanoplot}}; give one of the two.}
  \item{main}{the title; \code{NULL} for the model and the number of genes.}
  \item{sub}{the line above the plot, in smaller type where it would not
    fit the width; \code{NULL} for what the colours and marks mean,
    \code{""} for none.}
  \item{coef}{for a fit of several comparisons of a design, the one to
    plot (its name or number).}
  \item{lfc}{a fold-change threshold, 0 or more, as in
    \code{\link{topGenes}} and \code{\link{decideGenes}}: with \code{lfc >
    0} the genes called and coloured are those of \code{decideGenes(x,
    fdr, lfc = lfc)}, and the top \code{n} those of \code{topGenes(x, n,
    lfc = lfc)}, ranked by the probability of a shift beyond \code{lfc};
    the points stay where their difference and evidence put them. The
    moderated model only.}
  \item{\dots}{graphical arguments passed to \code{\link[graphics]{plot}},
    which replace the defaults (such as \code{xlab}, \code{ylim},
    \code{col}, \code{cex}). A \code{col}, \code{cex}, \code{pch} or
    \code{bg} with one value per gene stays with its gene; a \code{col}
    replaces the colours of the calls.}
}
\details{
  By default the difference is \code{logFC}, the comparison group's mean
  minus the reference group's, as in limma's plots; \code{effect =
  "Shift"} draws the model's estimate instead, which the spike of the
  model pulls to 0 for genes with little evidence of a shift (so the
  volcano takes a V shape). Its axis label names both groups.

  In the volcano the vertical axis is the model's posterior log odds of a
  shift when the fit has them, else \eqn{-\log_{10}(1 - p)}{-log10(1 - p)}
  of the probability \eqn{p}, so that the top genes spread rather than pile
  up at probability 1; a probability of 1 (every retained sweep shifted) is
  drawn at half a sweep's share beyond the last, the most the sweeps can
  tell. A dashed line marks probability 0.5 and a dotted one no
  difference. The MA plot has the mean expression \code{AveExpr} across
  and the difference up, with a dotted line at none.

  The genes that \code{decideGenes(x, fdr, lfc = lfc)} calls are drawn in red (up in
  the comparison group) and blue (down), over the others in grey; the
  line above the plot gives their numbers. The top \code{n} genes are
  drawn larger, with a dark ring, and labelled. Their labels are placed,
  most important first, where they overlap no other label, no labelled
  point and no leader line, with a leader line when a label had to move
  from its point; a leader line crosses no label and no other leader
  line. A label that finds no such place is left out, and the line above
  the plot says how many were labelled. Genes without a probability are
  neither called nor labelled.
}
\value{
  The rows of \code{topGenes(x, n, lfc = lfc)} that were marked, invisibly, with
  attribute \code{"drawn"}: a data frame of every gene in data order,
  with its coordinates \code{x} and \code{y} (\code{NA} where it was not
  drawn), its call \code{status} (as \code{decideGenes} gives it), the
  colour \code{col} it was drawn in and its \code{label} (\code{NA} unless it was
  labelled).
}
\seealso{\code{\link{mirelta}}, \code{\link{topGenes}},
  \code{\link{decideGenes}}}
\examples{
set.seed(4)
x <- matrix(rnorm(400 * 4), 400)
y <- matrix(rnorm(400 * 4), 400)
y[1:12, ] <- y[1:12, ] + rep(c(-3, 3), 6)
rownames(x) <- sprintf("probe\%03d", 1:400)
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
plot(fit, n = 8)
plot(fit, highlight = 5, effect = "Shift")
plot(fit, type = "ma", main = "MA plot", sub = "")
# labels of one's own, one per gene
plot(fit, n = 5, names = sub("probe", "gene ", rownames(x)))
}
\keyword{hplot}
